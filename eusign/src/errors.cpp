// The one table of error codes. eusign/README.md lists the same rows with the cases that
// produce them; keep the two in step.
#include "errors.h"

#include <map>
#include <mutex>

namespace eusign {
namespace {

struct ErrorRow {
    uint32_t code;
    const char* description; // UTF-8; converted to the caller's code page when handed out
};

// Rows are searched from the top, so the first of two rows with one code would win; otherwise
// their order is free. A code without a row still gets a text, the generic kUnknownError.
const ErrorRow kErrors[] = {
    {kOk, "Операция выполнена успешно"},
    {kNotInitialized, "Библиотека не инициализирована"},
    {kNoKeyFile, "Файл с ключом не найден"},
    {kBadParameter, "Неверный параметр"},
    {kNoMemory, "Недостаточно памяти"},
    {kKeyFileRead, "Ошибка чтения файла с ключом"},
    {kKeyFileFormat, "Файл с ключом поврежден или имеет неверный формат"},
    {kKeyFileContent, "Файл с ключом не содержит личного ключа и его сертификата"},
    {kNoMediaIndex, "Носитель ключа с таким номером не найден"},
    {kNoKeyOnMedia, "Ключ на носителе не найден"},
    {kBadPassword, "Неверный пароль к ключу"},
    {kPasswordTooLong, "Пароль слишком длинный"},
    {kPinLocked, "PIN-код токена заблокирован после неверных попыток; разблокируйте его "
                 "PIN-кодом администратора токена"},
    {kTokenFailed, "Токен PKCS#11 не выполнил операцию"},
    {kNoKeyHeld, "Личный ключ не считан"},
    {kSignFailed, "Ошибка при создании подписи"},
    {kSignTooLarge, "Слишком большой объем данных для подписи"},
    {kOwnCertExpired, "Срок действия сертификата ключа истек"},
    {kOwnCertNotYetValid, "Срок действия сертификата ключа еще не начался"},
    {kVerifySequence, "Проверка подписи не начата"},
    {kSignTextNotBase64, "Текст подписи пуст или не в кодировке Base64"},
    {kNotSignedData, "Данные не являются подписью"},
    {kSignatureInvalid, "Подпись не соответствует данным"},
    {kSignerUntrusted, "Сертификат подписчика не прошел проверку"},
    {kSignerMissing, "В подписи нет сертификата подписчика"},
    {kNoEmbeddedData, "Подпись не содержит данных"},
    {kEmbeddedDataInDetached, "Подпись содержит данные; используйте проверку внутренней подписи"},
    {kWeakDigest, "Подпись сделана с алгоритмом хэширования MD5 или SHA-1, который не допускается"},
    {kSignerIsCa, "Подпись сделана ключом центра сертификации, а не ключом пользователя"},
    {kSignerKeyUsage, "Сертификат подписчика не разрешает электронную подпись"},
    {kSignatureAlgorithm, "Алгоритм подписи не соответствует ключу подписчика"},
    {kTimeStampFailed, "Ошибка получения метки времени"},
    {kTimeStampInvalid, "Метка времени в подписи не прошла проверку"},
    {kCertRevoked, "Сертификат подписанта отозван"},
    {kStatusUnavailable, "Не удалось получить статус сертификата"},
    {kInternal, "Внутренняя ошибка библиотеки"},
};

const char* const kUnknownError = "Неизвестная ошибка";

// One detail per code for the whole process, not per thread: of two operations failing with the
// same code, the later text remains. Every access to byCode holds mutex.
struct Details {
    std::mutex mutex;
    std::map<uint32_t, std::string> byCode;
};

// Built on the first call, once even when threads race for it, so a caller running during static
// initialisation finds it ready too.
Details& details() {
    static Details d;
    return d;
}

} // namespace

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed.
// Code 8, which has no row, falls through to kUnknownError.
const char* errorDescriptionUtf8(uint32_t code) {
    for (const ErrorRow& row : kErrors) {
        if (row.code == code)
            return row.description;
    }
    return kUnknownError;
}

void setErrorDetail(uint32_t code, const std::string& detailUtf8) {
    Details& d = details();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Replaces the earlier text for this code, which otherwise stays. Storing an empty text makes
    // errorDetail answer as if none had been set.
    d.byCode[code] = detailUtf8;
}

std::string errorDetail(uint32_t code) {
    Details& d = details();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto it = d.byCode.find(code);
    // The copy is made under the lock, since another thread may overwrite the entry right after.
    // Unlike operator[], find adds no entry for a code merely asked about.
    return it == d.byCode.end() ? std::string() : it->second;
}

} // namespace eusign
