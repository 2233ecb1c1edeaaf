#include "engine/GateTrace.h"

#include "model/Text.h"

#include <algorithm>

namespace {

thread_local TGateObserver* CurrentObserver = nullptr;

std::string PercentDecoded(std::string_view text, bool plusIsBlank)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += plusIsBlank && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// Everything but letters, digits and "-._~" as %XX; a blank as "+" for a form.
std::string PercentEncoded(std::string_view text, bool lowerHex, bool form)
{
    const char* digits = lowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else if (form && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

std::string Base64(std::string_view bytes, bool urlAlphabet, bool pad)
{
    const char* alphabet = urlAlphabet ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                       : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += alphabet[(v >> shift) & 63];
    }
    if (const size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2)
            out += alphabet[(v >> 6) & 63];
        if (pad)
            out += rest == 2 ? "=" : "==";
    }
    return out;
}

void ReplaceAllIn(std::string& text, std::string_view what, std::string_view by)
{
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += by.size())
        text.replace(pos, what.size(), by);
}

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

std::vector<std::string> SecretForms(std::string_view secret)
{
    std::vector<std::string> forms;
    if (secret.empty())
        return forms;
    std::vector<std::string> plain {std::string(secret), PercentDecoded(secret, false), PercentDecoded(secret, true)};
    for (const std::string& p : plain) {
        forms.push_back(p);
        for (bool lower : {false, true})
            for (bool form : {false, true})
                forms.push_back(PercentEncoded(p, lower, form));
        std::string html = p, json = p;
        ReplaceAllIn(html, "&", "&amp;");
        ReplaceAllIn(json, "/", "\\/");
        forms.push_back(html);
        forms.push_back(json);
        for (bool url : {false, true}) {
            forms.push_back(Base64(p, url, true));
            // Inside a longer base64 text the secret starts 0, 1 or 2 bytes
            // into a group of three: the characters that stand for its bytes
            // alone are the same whatever surrounds it.
            for (size_t lead = 0; lead < 3; ++lead) {
                const std::string encoded = Base64(std::string(lead, '\0') + p, url, false);
                const size_t skip = lead == 0 ? 0 : lead == 1 ? 2 : 3;
                const size_t drop = (lead + p.size()) % 3 != 0 ? 1 : 0;
                if (encoded.size() >= skip + drop + 4)
                    forms.push_back(encoded.substr(skip, encoded.size() - skip - drop));
            }
        }
    }
    std::sort(forms.begin(), forms.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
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
        if (colon < at) {
            if (secrets)
                secrets->push_back(out.substr(authority, at - authority));
            hide(colon + 1, at);
        }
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
