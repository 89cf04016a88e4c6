// The debugger's user paths: the one way a path a person types reaches a file
// of this machine.
#include "platform/host_path.h"

#include <algorithm>
#include <vector>

#include "platform/wstr.h"

namespace plat {

namespace {

// The marker the file calls know a host path by; it means nothing unless the
// text is one of this thread's live user paths.
constexpr char16_t kHostPrefix[] = u"\\\\?\\";

// Per thread, so a path given on one thread opens nothing on another.
thread_local std::vector<const std::u16string*> t_given;

}  // namespace

UserPath::UserPath(LPCWSTR typed) {
    if (typed && typed[0] == u'/') {
        text_ = std::u16string(kHostPrefix) + typed;
        host_ = true;
        t_given.push_back(&text_);
    } else if (typed) {
        text_ = typed;
    }
}

UserPath::~UserPath() {
    if (!host_) return;
    auto it = std::find(t_given.begin(), t_given.end(), &text_);
    if (it != t_given.end()) t_given.erase(it);
}

std::string UserPath::HostFile() const {
    return host_ ? ToUtf8(text_.substr(std::char_traits<char16_t>::length(kHostPrefix))) : "";
}

bool IsGivenHostPath(LPCWSTR path) {
    if (!path) return false;
    for (const std::u16string* given : t_given)
        if (*given == path) return true;
    return false;
}

}  // namespace plat
