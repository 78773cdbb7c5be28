#pragma once
// A Content-Type header taken apart: the media type and its charset parameter. Both HTTP
// roads read it: the local endpoint journals it, the exchange client decodes by it.
#include <QString>

#include <string_view>

namespace quill {

struct ContentType {
    QString type;    // the media type with any other parameters, "; " between them
    QString charset; // the charset parameter without quotes; empty when there is none
};

ContentType parseContentType(std::string_view header);

} // namespace quill
