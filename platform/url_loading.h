// The URL loading layer: URLs and their escapes, cookies and the shared
// cookie store, requests, responses, connections and the run loop.
#ifndef LOOMWIRE_PLATFORM_URL_LOADING_H_
#define LOOMWIRE_PLATFORM_URL_LOADING_H_

#include "platform/connection.h"
#include "platform/escapes.h"
#include "platform/header_fields.h"
#include "platform/http_cookie.h"
#include "platform/url.h"

#endif  // LOOMWIRE_PLATFORM_URL_LOADING_H_
