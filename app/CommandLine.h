#pragma once
// The command-line grammar of the service: the words after the program's name select
// HTTP-server mode with its port, shared mode, and the location of the signing key.
// A pure parser; the window applies the result to its controls.
#include <QString>
#include <QStringList>

#include <optional>

namespace quill {

struct CommandLineResult {
    // First word "HTTPSERVER".
    bool httpServerMode = false;
    // The second word exactly as typed (empty when missing); the captions show it.
    QString httpPortWord;
    // The second word read as a decimal integer; 80 when it is missing or not a number.
    int httpPort = 80;
    // The number read lies outside 0..65535: the caller reports it and cannot listen on it.
    bool httpPortOutOfRange = false;

    // First word "SHAREDMODE" (and not "HTTPSERVER").
    bool sharedMode = false;

    // The two words that name the key location (empty when there are none).
    QString locationWord;
    QString locationArgument;

    // The command line named a valid key location; the fields below hold only then.
    bool keyLocationFromCommandLine = false;
    // Position in the key location list: 0 "FILE", 1 "FLOPPY", 2 "USB", 3 "DVD", 4 "HDD";
    // "TOKEN": the token's own item, -1 (none) when the list has none; -1 when the location
    // is not valid.
    int listPosition = -1;
    // Media type and device for the signature library (device counted from 0).
    int commandLineKeyType = 0;
    int commandLineKeyDevice = 0;
    // "FILE": the path of the key file, the new text of KeyFileNameEdit.
    bool keyFileFromCommandLine = false;
    QString keyFileName;
    // Caption and hint of GroupBox1 (painted red by the caller); empty when not valid.
    QString groupCaption;
};

// What "TOKEN <n>" needs to know of the signature library's media.
struct TokenMediaLocation {
    // The library's media type index of tokens (the first index past its list when it lists
    // none, so that a read finds no key); -1 when the library could not be asked.
    int type = -1;
    // The key location list's items, where the token's own item is looked for.
    QStringList locationItems;
};

// Reads the words after the program's name. Words are compared exactly, upper case only.
CommandLineResult ParseCommandLine(const QStringList& words, const TokenMediaLocation& tokens = {});

// The administrator's HTTP Server Port and Shared Mode over what the command line said: the
// port as if `HTTPSERVER <port>` were typed, shared mode on or off as the policy says.
void imposePolicies(CommandLineResult& r, std::optional<quint16> httpServerPort,
                    std::optional<bool> sharedMode);

// The 19 lines HelpBitBtnClick writes into the emptied journal, without time stamps.
QStringList HelpLines();

} // namespace quill
