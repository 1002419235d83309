// Everything Loomwire offers, in one include.
#ifndef LOOMWIRE_LOOMWIRE_H_
#define LOOMWIRE_LOOMWIRE_H_

#include "platform/utilities.h"
#include "platform/url_loading.h"
#include "version/version.h"

#include "internet/url/url.h"
#include "internet/url/url_utils.h"
#include "internet/url/base64.h"

#include "internet/cookies/cookie.h"
#include "internet/cookies/cookie_jar.h"

#include "internet/http/internet_data.h"
#include "internet/http/request_delegate.h"
#include "internet/http/online.h"
#include "internet/http/cookie_bridge.h"
#include "internet/http/user_agent.h"

#include "xml/serialization.h"
#include "xml/class_registry.h"
#include "xml/xml_output.h"
#include "xml/xml_input.h"
#include "xml/factories.h"

#endif  // LOOMWIRE_LOOMWIRE_H_
