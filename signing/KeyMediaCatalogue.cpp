/*
 * Walks the library's media types and devices into a list, then turns that list into location
 * items or journal lines. Only the walk uses the engine and its lock; the other functions work on
 * the list it returned. Location items carry the indexes from 0, while journal lines show them
 * from 1.
 */
#include "KeyMediaCatalogue.h"

#include "SigningEngine.h"

#include <mutex>

namespace quill {

QList<KeyMediaType> enumerateKeyMedia(SigningEngine& engine, const MediaEnumeration& walk) {
    // One walk sees one state of the library: no key read or operation runs between its calls.
    std::lock_guard<std::recursive_mutex> lock(engine.lock());
    QList<KeyMediaType> media;
    for (quint32 type = 0; type <= walk.lastType; ++type) {
        KeyMediaType entry;
        entry.index = type;
        // lastType is included, so 50 means up to 51 tries.
        if (engine.enumKeyMediaType(type, &entry.name) != 0) {
            if (walk.skipMissingTypes)
                continue;
            break;
        }
        for (quint32 device = 0; device < walk.devicesPerType; ++device) {
            QString name;
            // Stopping at the first refusal leaves no gaps, so a position in devices is the
            // library's device index.
            if (engine.enumKeyMediaDevice(type, device, &name) != 0)
                break;
            entry.devices << name;
        }
        media << entry;
    }
    return media;
}

int tokenMediaType(const QList<KeyMediaType>& media) {
    for (const KeyMediaType& type : media) {
        if (type.name == kTokenMediaTypeName)
            return static_cast<int>(type.index);
    }
    // Holds for a walk that ends at the first refused type: types 0 to 3 found give 4, the refused
    // index. Skipped types would break this.
    return static_cast<int>(media.size());
}

QString keyLocationItem(quint32 type, quint32 device, const QString& typeName,
                        const QString& deviceName) {
    // Both names go in one arg call, so a "%1" inside a type name is not replaced by the device
    // name.
    return QStringLiteral("(%1,%2) %3 [%4]").arg(type).arg(device).arg(typeName, deviceName);
}

QStringList keyLocationItems(const QList<KeyMediaType>& media) {
    QStringList items{QStringLiteral("Файл")};
    for (const KeyMediaType& type : media)
        for (qsizetype d = 0; d < type.devices.size(); ++d)
            items << keyLocationItem(type.index, static_cast<quint32>(d), type.name,
                                     type.devices[d]);
    return items;
}

QStringList keyMediaListing(const QList<KeyMediaType>& media) {
    const QString rule(94, QLatin1Char('-'));
    QStringList lines{
        QString(), rule,
        QStringLiteral("Перелічення наявних типів і носіїв ключової інформації (НКІ) :"),
        QString()};
    for (const KeyMediaType& type : media) {
        lines << QStringLiteral("Тип ") + QString::number(type.index + 1) +
                     QStringLiteral("   -   ") + type.name;
        for (qsizetype d = 0; d < type.devices.size(); ++d)
            lines << QStringLiteral("               Носій  ") + QString::number(d + 1) +
                         QStringLiteral("   -   ") + type.devices[d];
    }
    lines << rule << QString();
    return lines;
}

} // namespace quill
