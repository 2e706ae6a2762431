/*
 * Converts between an argument list and the value of an Exec key. For writing, value() checks the
 * arguments and joins what quoteArgument() makes of each, the Exec quoting first and the file's
 * escapes on top. For reading, parse() takes the layers off in reverse: unescapeString() over the
 * whole value, then splitting and unquoting in a single pass.
 */
#include "platform/login/desktop_exec.h"

namespace lumi::platform {

namespace {

bool isControl(char c) {
    // Without the cast, the bytes of a UTF-8 character would be negative where char is signed and
    // would count as control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool isPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./:=+,@").find(c) != std::string_view::npos;
}

// Undoes the string-value escapes of a desktop entry: \s \n \t \r \\ .
std::optional<std::string> unescapeString(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        // A backslash with nothing after it escapes nothing, so the value is malformed.
        if (++i == in.size()) return std::nullopt;
        switch (in[i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::string DesktopExec::quoteArgument(const std::string& argument, bool always) {
    // An empty argument gets quotes too, since without them it would vanish between the spaces.
    bool plain = !always && !argument.empty();
    for (char c : argument) plain = plain && isPlain(c);
    // The first layer turns a$b into "a\$b", and the loop below then writes "a\\$b". A single
    // backslash in the argument ends up as four in the file.
    std::string exec;
    if (!plain) exec += '"';
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
        exec += c;
        if (c == '%') exec += '%';
    }
    if (!plain) exec += '"';
    // The file's own string escapes come on top: every backslash is written twice.
    std::string file;
    for (char c : exec) {
        if (c == '\\') file += '\\';
        file += c;
    }
    return file;
}

std::optional<std::string> DesktopExec::value(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (argv[i].empty()) return std::nullopt;
        for (char c : argv[i])
            if (isControl(c)) return std::nullopt;
        if (i > 0) out += ' ';
        out += quoteArgument(argv[i], i == 0);
    }
    return out;
}

std::optional<std::vector<DesktopExec::Argument>> DesktopExec::parse(std::string_view value) {
    auto text = unescapeString(value);
    if (!text) return std::nullopt;
    std::vector<Argument> args;
    std::size_t i = 0;
    const std::string& s = *text;
    while (i < s.size()) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        Argument arg;
        bool quotedAny = false;
        while (i < s.size() && s[i] != ' ') {
            char c = s[i];
            if (c == '"') {
                quotedAny = true;
                ++i;
                for (;;) {
                    if (i >= s.size()) return std::nullopt;
                    char q = s[i++];
                    if (q == '"') break;
                    if (q == '\\') {
                        if (i >= s.size()) return std::nullopt;
                        q = s[i++];
                        if (q != '"' && q != '`' && q != '$' && q != '\\') return std::nullopt;
                    } else if (q == '%') {
                        // Inside quotes a percent sign must be doubled; a field code there makes
                        // the value malformed.
                        if (i >= s.size() || s[i] != '%') return std::nullopt;
                        ++i;
                    }
                    arg.text += q;
                }
                // The same argument goes on after the closing quote, so a"b c"d is read as the one
                // argument ab cd.
                continue;
            }
            if (c == '%') {
                if (i + 1 >= s.size()) return std::nullopt;
                if (s[i + 1] == '%') {
                    arg.text += '%';
                } else {
                    // The two characters stay in the text as they are, and the flag tells them
                    // from a literal percent sign.
                    arg.text += s.substr(i, 2);
                    arg.fieldCode = true;
                }
                i += 2;
                continue;
            }
            // Reserved characters are only allowed inside quotes.
            if (c == '\\' || c == '\'' || c == '`' || c == '$' || c == '\t' || c == '\n') return std::nullopt;
            arg.text += c;
            ++i;
        }
        // One quoted piece makes the whole argument literal: %f"" yields the text %f without the
        // flag.
        if (quotedAny) arg.fieldCode = false;
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace lumi::platform
