// The policies of this machine and user: the values of the policy key under HKLM, then under
// HKCU, so that the machine's value of a name wins.
#include "Policy.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace quill {
namespace {

// Every value of the key, REG_DWORD as quint32 and REG_SZ / REG_EXPAND_SZ as QString; other
// types as bytes, which the table refuses. Nothing when the key is missing.
void appendValues(HKEY root, QList<RawPolicy>& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, reinterpret_cast<const wchar_t*>(kPolicyKeyPath), 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    DWORD maxName = 0, maxData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &maxName, &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return;
    }
    std::vector<wchar_t> name(maxName + 1);
    std::vector<BYTE> data(maxData + sizeof(wchar_t));
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = DWORD(name.size());
        DWORD dataSize = DWORD(data.size() - sizeof(wchar_t));
        DWORD type = REG_NONE;
        const LSTATUS rc =
            RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        // A value grown since the key was asked is passed over; any other failure (the key
        // deleted meanwhile) ends the walk, which would otherwise never meet its end.
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            break;
        RawPolicy raw;
        raw.name = QString::fromWCharArray(name.data(), int(nameLength));
        if (type == REG_DWORD && dataSize == sizeof(DWORD)) {
            DWORD v = 0;
            memcpy(&v, data.data(), sizeof v);
            raw.value = quint32(v);
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            // The data may lack its terminating zero: bounded by its size.
            const auto* text = reinterpret_cast<const wchar_t*>(data.data());
            qsizetype length = qsizetype(dataSize / sizeof(wchar_t));
            while (length > 0 && text[length - 1] == L'\0')
                --length;
            raw.value = QString::fromWCharArray(text, length);
        } else {
            raw.value = QByteArray(reinterpret_cast<const char*>(data.data()), int(dataSize));
        }
        out.append(raw);
    }
    RegCloseKey(key);
}

} // namespace

QString systemConfigFolder() {
    // Qt reads the environment as UTF-16 here.
    const QString data = qEnvironmentVariable("ProgramData");
    return (data.isEmpty() ? QStringLiteral("C:\\ProgramData") : data) +
           QStringLiteral("\\Quillbox");
}

Policies readPolicies() {
    QList<RawPolicy> raw;
    appendValues(HKEY_LOCAL_MACHINE, raw);
    appendValues(HKEY_CURRENT_USER, raw);
    return policiesFrom(raw);
}

} // namespace quill
