/*
 * Spells a value type the registry's way; None and any number outside the enumeration both come
 * out as REG_NONE.
 */
#include "SettingsStore.h"

namespace quill {

QString valueTypeName(ValueType type) {
    switch (type) {
    case ValueType::String:
        return QStringLiteral("REG_SZ");
    case ValueType::Dword:
        return QStringLiteral("REG_DWORD");
    case ValueType::Binary:
        return QStringLiteral("REG_BINARY");
    case ValueType::None:
        break;
    }
    return QStringLiteral("REG_NONE");
}

} // namespace quill
