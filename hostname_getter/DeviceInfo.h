#pragma once

#include "Entry.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <string>

// A controller's HTTP response with its whole body as text.
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Returns the response unchanged when the value of one of its header fields contains "json"
// (case-sensitive); otherwise an empty response with status 404.
Response keepJsonResponse(Response response);

// The most JSON values one reply's document may hold, far above the dozen of a device information
// document: the parsed tree costs about 90 bytes a value, some 45 times the text of "0,", so the
// budget keeps it under 100 KB for every controller that answers at the same time.
constexpr std::size_t kMaxJsonValues = 1000;

// Returns an upper bound of the values that the reply reader builds from `text`, counted no
// further than `limit` + 1. The count follows the reader's own steps, its lenient ones included,
// up to where the reader stops building: the end of the text's first value, or its first error.
std::size_t jsonValueBound(const std::string& text, std::size_t limit);

// Reads a device information reply ({"data": {"name", "version", "device_type"}}) into the
// entry: all three members or none. Returns false, with the entry untouched, when the status is
// not 200, the body is not JSON or may hold more than kMaxJsonValues values (left unparsed; then
// `tooManyValues`, when given, is set, and cleared otherwise), or the reply does not have that shape.
// Throws, with the entry untouched, when memory runs out: std::bad_alloc, or the JSON library's
// own error for a text it cannot allocate.
bool readDeviceInfo(const Response& response, Entry& entry, bool* tooManyValues = nullptr);
