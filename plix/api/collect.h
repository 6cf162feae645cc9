// Argument collection: the texts a call sends, by normalised name, from every source.
//
// Sources in order, a later source replacing the whole list of a name that an earlier one set:
// "X-" headers (X-Token gives `token`), the body of POST, PUT and PATCH (multipart and URL-encoded
// forms, whose fields include the query's, and JSON objects unless the API takes raw JSON bodies),
// the query, and the path's wildcard values. Within one source the lists of names that normalise
// alike are joined. Bodies of other media types are left unread. Called on the call's thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plix/arg/args.h"
#include "web/request.h"

namespace plix {

// The collected values; raises the parser's error for a form, multipart or JSON body that does not
// parse.
RawValues CollectArgs(web::Request& r, bool rawJSON, const std::vector<std::pair<std::string, std::string>>& pathValues);

// The members of a JSON object as (name, raw JSON text of the value) pairs, in order; raises for
// invalid JSON or a value that is not an object.
std::vector<std::pair<std::string, std::string>> JsonMembers(std::string_view body);

}  // namespace plix
