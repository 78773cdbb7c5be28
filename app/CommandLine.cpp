/*
 * Parses the start-up words into one CommandLineResult, lets policies override its mode fields,
 * and supplies the help text. The first word decides the mode, the mode decides where the two key
 * location words stand, and these become a media type, a device and a list position. Policies are
 * laid over a finished parse, so imposePolicies has to run after ParseCommandLine.
 */
#include "CommandLine.h"

namespace quill {

namespace {

// A decimal integer of 32 bits; false when the text is not one.
bool readDecimal(const QString& text, int& value) {
    // On failure, which includes empty text and numbers beyond 32 bits, value keeps what the
    // caller stored in it.
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (ok)
        value = v;
    return ok;
}

struct LocationWord {
    const char* word;
    int listPosition;
};

// The location words; a medium's type is its list position (lowered by 1 once valid).
constexpr LocationWord kLocationWords[] = {
    {"FILE", 0}, {"FLOPPY", 1}, {"USB", 2}, {"DVD", 3}, {"HDD", 4}};

// Checked before the type is lowered; the location words give at most 4, so only a token's type
// can exceed it.
constexpr int kMaxKeyType = 24;
// Checked after the typed number is lowered by one, so 10000 is the highest number accepted.
constexpr int kMaxKeyDevice = 9999;

// "TOKEN": the library's token type is not a fixed list position; it follows the key media
// folders.
const QString kTokenWord = QStringLiteral("TOKEN");

} // namespace

CommandLineResult ParseCommandLine(const QStringList& words, const TokenMediaLocation& tokens) {
    CommandLineResult r;
    const qsizetype n = words.size();
    if (n == 0)
        return r;

    if (words[0] == QLatin1String("HTTPSERVER")) {
        r.httpServerMode = true;
        r.httpPortWord = n >= 2 ? words[1] : QString();
        // Without a readable number httpPort keeps its default of 80. A number out of range is
        // still stored: "70000" gives httpPort 70000 with the flag set.
        int port = 0;
        if (readDecimal(r.httpPortWord, port)) {
            r.httpPort = port;
            r.httpPortOutOfRange = port < 0 || port > 65535;
        }
    } else if (words[0] == QLatin1String("SHAREDMODE")) {
        r.sharedMode = true;
    }

    // "HTTPSERVER 8080 USB 1" has its location at words 2 and 3, "SHAREDMODE USB 1" at 1 and 2,
    // and "USB 1" at 0 and 1. With too few words a mode falls to the last branch: "HTTPSERVER
    // 8080" yields the location word "HTTPSERVER", which matches no medium and is rejected below.
    if (r.httpServerMode && n >= 3) {
        r.locationWord = words[2];
        r.locationArgument = n >= 4 ? words[3] : QString();
    } else if (r.sharedMode && n >= 3) {
        r.locationWord = words[1];
        r.locationArgument = words[2];
    } else if (n >= 2) {
        r.locationWord = words[0];
        r.locationArgument = words[1];
    }

    int position = -1;
    for (const LocationWord& w : kLocationWords) {
        if (r.locationWord == QLatin1String(w.word))
            position = w.listPosition;
    }
    // -1 marks a value not found; either one left at -1 fails the range check below.
    int type = -1;
    int device = -1;
    const bool token = r.locationWord == kTokenWord;
    if (token) {
        type = tokens.type;
        if (!readDecimal(r.locationArgument, device))
            device = -1;
    } else if (position == 0) {
        type = 0;
        device = 0;
        r.keyFileFromCommandLine = true;
        r.keyFileName = r.locationArgument;
    } else if (position > 0) {
        type = position;
        if (!readDecimal(r.locationArgument, device))
            device = -1;
    }
    // Devices are typed from 1 but counted from 0, so "USB 1" means device 0. The guard keeps a
    // typed 0 at 0 and leaves -1 as the failure mark.
    if (device > 0)
        --device;

    if (type < 0 || type > kMaxKeyType || device < 0 || device > kMaxKeyDevice)
        return r;

    r.keyLocationFromCommandLine = true;
    r.listPosition = position;
    if (token) {
        // List items begin with "(type,device) ", so the prefix with its closing bracket keeps
        // device 1 from matching device 10. The first match wins; without one the location stays
        // valid and listPosition stays -1.
        const QString item = QStringLiteral("(%1,%2) ").arg(type).arg(device);
        r.listPosition = -1;
        for (qsizetype i = 0; i < tokens.locationItems.size() && r.listPosition < 0; ++i) {
            if (tokens.locationItems[i].startsWith(item))
                r.listPosition = static_cast<int>(i);
        }
    } else if (type > 0) {
        // "USB 2" has type 2 and device 1 by now and ends as type 1, device 1, with listPosition
        // still 2. "FLOPPY" ends as type 0 like "FILE", so only keyFileFromCommandLine and
        // listPosition tell them apart. A token's type is already the library's index and is not
        // lowered.
        --type;
    }
    r.commandLineKeyType = type;
    r.commandLineKeyDevice = device;
    if (position == 0)
        r.groupCaption = QStringLiteral("Расположение ключа задано при запуске");
    else
        r.groupCaption = QStringLiteral("Расположение ключа задано при запуске (Type=") +
                         QString::number(type) + QStringLiteral(" , Device=") +
                         QString::number(device) + QStringLiteral(")");
    return r;
}

// An absent policy leaves its fields as parsed, and the key location is not touched. Both modes
// can be on together afterwards, which the parser alone never produces.
void imposePolicies(CommandLineResult& r, std::optional<quint16> httpServerPort,
                    std::optional<bool> sharedMode) {
    if (httpServerPort) {
        r.httpServerMode = true;
        r.httpPort = *httpServerPort;
        r.httpPortWord = QString::number(r.httpPort);
        // A quint16 cannot leave 0..65535, so a flag set by the typed port no longer applies.
        r.httpPortOutOfRange = false;
    }
    if (sharedMode)
        r.sharedMode = *sharedMode;
}

QStringList HelpLines() {
    // 19 lines. Line 8 names the drive "А:" with the Cyrillic capital А (U+0410), line 9 "B:" with
    // the Latin B; lines 10 and 15 are empty.
    return {
        QStringLiteral("Параметры запуска программы :"),
        QStringLiteral("1. Указание местоположения ключа: "),
        QStringLiteral("FILE - в файле, FLOPPY - на дискете, USB - на USB-флеш накопителе, DVD - "
                       "на CD/DVD-диска, HDD - В корневом каталоге жесткого диска"),
        QStringLiteral("Примеры:"),
        QStringLiteral(
            "   Указать ключ из файла на диске: Quillbox.exe FILE \"C:\\КлючиЭЦП\\Key-6.dat\" "),
        QStringLiteral("   Указать ключ на USB-флешке в разъеме № 1: Quillbox.exe USB 1"),
        QStringLiteral("   Указать ключ на USB-флешке в разъеме № 2: Quillbox.exe USB 2"),
        QStringLiteral("   Указать ключ на диске А: (созданном командой subst a: \"C:\\КлючЭЦП1\") "
                       ": Quillbox.exe FLOPPY 1"),
        QStringLiteral("   Указать ключ на диске B: (созданном командой subst b: \"C:\\КлючЭЦП2\") "
                       ": Quillbox.exe FLOPPY 2"),
        QStringLiteral(""), QStringLiteral("2. Режим работы на общественном компьютере:"),
        QStringLiteral(
            "SHAREDMODE - указывает программе не сохранять список пользователей (для безопасной "
            "работы многих пользователей на компьютере установленном в общественном месте)"),
        QStringLiteral("Пример:"), QStringLiteral("    Quillbox.exe SHAREDMODE"),
        QStringLiteral(""), QStringLiteral("Пример комбинации ключей:"),
        QStringLiteral("    Указать ключ на USB-флешке в разъеме № 1 и режим работы на "
                       "общественном компьютере:"),
        QStringLiteral("    Quillbox.exe SHAREDMODE USB 1"),
        // Tokens come after the lines above, which keep their places.
        QStringLiteral("TOKEN - ключ на аппаратном токене PKCS#11 с номером от 1, например: "
                       "Quillbox.exe TOKEN 1")};
}

} // namespace quill
