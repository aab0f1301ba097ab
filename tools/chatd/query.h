// Query strings as the chat client and browsers send them. The values are
// taken byte for byte: no character set is assumed here, the caller converts.
#ifndef BESEDKA_TOOLS_CHATD_QUERY_H_
#define BESEDKA_TOOLS_CHATD_QUERY_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Decodes "%XX" (either case of hex digit) to its byte and "+" to a space. A
// "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

// The path of a request target: up to the "?", "%XX" decoded as above but
// "+" kept (it is a plus in a path).
std::string TargetPath(std::string_view target);

// Splits the part of a request target after the first "?" at "&" into
// name=value pairs, both decoded. A pair without "=" has an empty value. A
// target without "?" has no pairs.
QueryPairs ParseTargetQuery(std::string_view target);

// The value of the first pair with that name, or nothing.
std::optional<std::string> QueryValue(const QueryPairs& pairs, std::string_view name);

#endif  // BESEDKA_TOOLS_CHATD_QUERY_H_
