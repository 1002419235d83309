// The URL loading layer: URLs and their escapes, cookies and the shared
// cookie store, the protocol cache, requests, responses, credentials and
// challenges, errors, connections and the run loop, proxies and transfer
// figures.
#ifndef LOOMWIRE_PLATFORM_URL_LOADING_H_
#define LOOMWIRE_PLATFORM_URL_LOADING_H_

#include <loomwire/platform/auth_challenge.h>
#include <loomwire/platform/connection.h>
#include <loomwire/platform/error.h>
#include <loomwire/platform/escapes.h>
#include <loomwire/platform/header_fields.h>
#include <loomwire/platform/http_cache.h>
#include <loomwire/platform/http_cookie.h>
#include <loomwire/platform/http_response.h>
#include <loomwire/platform/proxy.h>
#include <loomwire/platform/run_loop.h>
#include <loomwire/platform/transfer_info.h>
#include <loomwire/platform/url.h>
#include <loomwire/platform/url_request.h>

#endif  // LOOMWIRE_PLATFORM_URL_LOADING_H_
