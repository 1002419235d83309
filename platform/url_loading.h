// The URL loading layer: URLs and their escapes, cookies and the shared
// cookie store, requests, responses, credentials and challenges, errors,
// connections and the run loop, proxies and transfer figures.
#ifndef LOOMWIRE_PLATFORM_URL_LOADING_H_
#define LOOMWIRE_PLATFORM_URL_LOADING_H_

#include "platform/auth_challenge.h"
#include "platform/connection.h"
#include "platform/error.h"
#include "platform/escapes.h"
#include "platform/header_fields.h"
#include "platform/http_cookie.h"
#include "platform/http_response.h"
#include "platform/proxy.h"
#include "platform/run_loop.h"
#include "platform/transfer_info.h"
#include "platform/url.h"
#include "platform/url_request.h"

#endif  // LOOMWIRE_PLATFORM_URL_LOADING_H_
