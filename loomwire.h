// Everything Loomwire offers, in one include.
#ifndef LOOMWIRE_LOOMWIRE_H_
#define LOOMWIRE_LOOMWIRE_H_

#include <loomwire/platform/utilities.h>
#include <loomwire/platform/url_loading.h>
#include <loomwire/version/version.h>

#include <loomwire/internet/url/url.h>
#include <loomwire/internet/url/url_utils.h>
#include <loomwire/internet/url/base64.h>

#include <loomwire/internet/cookies/cookie.h>
#include <loomwire/internet/cookies/cookie_jar.h>

#include <loomwire/internet/http/internet_data.h>
#include <loomwire/internet/http/request_delegate.h>
#include <loomwire/internet/http/online.h>
#include <loomwire/internet/http/cookie_bridge.h>
#include <loomwire/internet/http/user_agent.h>

#include <loomwire/xml/serialization.h>
#include <loomwire/xml/class_registry.h>
#include <loomwire/xml/xml_output.h>
#include <loomwire/xml/xml_input.h>
#include <loomwire/xml/factories.h>

#endif  // LOOMWIRE_LOOMWIRE_H_
