// The command line of quillbox-keytool: "--name value" options and flags after the
// command, looked up by name; errors printed with the tool's name.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <map>
#include <set>
#include <string>

namespace keytool::cli {

using Options = std::map<std::string, std::string>;

// Reading starts at argv[2], after the program name and the command. A flag has to be in known as
// well as in flags, since known is checked first. With force as a flag, "--dir d --force" gives
// dir=d and force=1; a repeated option keeps its last value.
inline bool parseOptions(int argc, char** argv, const std::set<std::string>& known,
                         const std::set<std::string>& flags, Options& out, std::string& error) {
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0 || !known.count(arg.substr(2))) {
            error = "unknown option " + arg;
            return false;
        }
        std::string name = arg.substr(2);
        if (flags.count(name)) {
            out[name] = "1";
            continue;
        }
        if (i + 1 >= argc) {
            error = "option " + arg + " needs a value";
            return false;
        }
        // The next argument is taken whatever it looks like, so "--cn --force" sets cn to
        // "--force".
        out[name] = argv[++i];
    }
    return true;
}

// The fallback stands in for an absent option only; one given as an empty string stays empty.
inline std::string opt(const Options& o, const std::string& name,
                       const std::string& fallback = "") {
    auto it = o.find(name);
    return it == o.end() ? fallback : it->second;
}

inline bool require(const Options& o, std::initializer_list<const char*> names,
                    std::string& error) {
    for (const char* n : names) {
        // An option given with an empty value counts as missing too.
        if (opt(o, n).empty()) {
            error = std::string("missing --") + n;
            return false;
        }
    }
    return true;
}

inline int days(const Options& o, int fallback) {
    std::string d = opt(o, "days");
    if (d.empty())
        return fallback;
    int v = std::atoi(d.c_str());
    // "0", "-5" and "abc" all end in the fallback, while "30x" gives 30.
    return v > 0 ? v : fallback;
}

inline int fail(const std::string& message) {
    std::cerr << "quillbox-keytool: " << message << "\n";
    return 1;
}

} // namespace keytool::cli
