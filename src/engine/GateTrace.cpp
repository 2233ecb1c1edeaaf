#include "engine/GateTrace.h"

namespace {

thread_local TGateObserver* CurrentObserver = nullptr;

} // namespace

TGateObserver* CurrentGateObserver() { return CurrentObserver; }

TGateObserverScope::TGateObserverScope(TGateObserver* observer) : FPrevious(CurrentObserver)
{
    CurrentObserver = observer;
}

TGateObserverScope::~TGateObserverScope() { CurrentObserver = FPrevious; }

bool IsSecretParameterName(std::string_view name)
{
    std::string lower;
    for (char c : name)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const char* word : {"pass", "pwd", "secret", "token", "key"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

std::string MaskUrlSecrets(std::string_view url, std::vector<std::string>* secrets)
{
    std::string out(url);
    auto hide = [&](size_t from, size_t to) {
        if (to <= from)
            return to;
        if (secrets)
            secrets->push_back(out.substr(from, to - from));
        out.replace(from, to - from, GateSecretMask);
        return from + GateSecretMask.size();
    };
    // The user information: "scheme://user:password@host".
    size_t scheme = out.find("://");
    size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    size_t authorityEnd = out.find_first_of("/?#", authority);
    if (authorityEnd == std::string::npos)
        authorityEnd = out.size();
    size_t at = out.rfind('@', authorityEnd);
    if (scheme != std::string::npos && at != std::string::npos && at >= authority) {
        size_t colon = out.find(':', authority);
        if (colon < at)
            hide(colon + 1, at);
    }
    // The query: "name=value" pairs separated by "&" or ";", up to the fragment.
    size_t pos = out.find('?');
    while (pos != std::string::npos && pos < out.size() && out[pos] != '#') {
        size_t start = pos + 1;
        size_t end = out.find_first_of("&;#", start);
        if (end == std::string::npos)
            end = out.size();
        size_t equals = out.find('=', start);
        if (equals < end && IsSecretParameterName(std::string_view(out).substr(start, equals - start)))
            end = hide(equals + 1, end);
        pos = end;
    }
    return out;
}
