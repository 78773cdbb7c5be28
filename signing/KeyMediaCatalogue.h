#pragma once
// The key media that the signature library reports: the two walks over its types and
// devices (the location list's and the journal listing's) and the texts made from them.
#include <QList>
#include <QString>
#include <QStringList>

namespace quill {

class SigningEngine;

struct KeyMediaType {
    quint32 index = 0; // the library's type index, from 0
    QString name;
    QStringList devices; // device d is devices[d]
};

// How far a walk goes and what a missing type does to it.
struct MediaEnumeration {
    quint32 lastType;       // type indexes 0 .. lastType are tried
    quint32 devicesPerType; // device indexes 0 .. devicesPerType - 1 are tried
    bool skipMissingTypes;  // false: the first type the library refuses ends the walk
};

// The key location list: a refused type ends the walk, eleven devices a type.
inline constexpr MediaEnumeration kLocationListWalk{50, 11, false};
// The journal listing: refused types are passed over, six devices a type.
inline constexpr MediaEnumeration kLibraryListingWalk{50, 6, true};

// Walks the library's media under the engine lock; a refused device ends its type's devices.
QList<KeyMediaType> enumerateKeyMedia(SigningEngine& engine, const MediaEnumeration& walk);

// The name under which our signature library lists its tokens.
inline const QString kTokenMediaTypeName = QStringLiteral("Аппаратный токен (PKCS#11)");
// The type index of tokens in a location-list walk: the type of that name, else the first
// index past the walk, where a read finds no key.
int tokenMediaType(const QList<KeyMediaType>& media);

// "(t,d) type [device]", the indexes in decimal from 0: what SetKeyMediaValues reads back.
QString keyLocationItem(quint32 type, quint32 device, const QString& typeName,
                        const QString& deviceName);
// "Файл" and then one item a device.
QStringList keyLocationItems(const QList<KeyMediaType>& media);
// The journal's bare lines listing types and devices, numbered from 1.
QStringList keyMediaListing(const QList<KeyMediaType>& media);

} // namespace quill
