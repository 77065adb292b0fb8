// Names and values in messages, quoted as the shell reads them when they
// hold a control byte, so that every message is one line and every -s line
// keeps its fields.
#pragma once

#include <string>

namespace denwin::series {

// `text` between single quotes, each control byte (0x01 to 0x1F, 0x7F) in
// a $'...' part as its C escape or in octal, and each quote as '\'': the
// shell-escape form of the GNU tools.  "a\nb" becomes 'a'$'\n''b'.
std::string quoted(const std::string& text);

// A name as messages and -s lines show it: as it is, or quoted() when it
// holds a control byte.
std::string shown_name(const std::string& name);

}  // namespace denwin::series
