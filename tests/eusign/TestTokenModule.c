/* A PKCS#11 module for the tests that passes every call on to SoftHSM (the module named by
 * QUILLBOX_TEST_INNER_MODULE) and behaves as a hardware token does where SoftHSM does not:
 * three wrong user PINs in a row lock the PIN (CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED) until
 * quillbox_test_token_unlock(). It counts user logins, so that a test can tell a re-read
 * that logged in from one that did not. quillbox_test_token_pull() stands for the token taken
 * out and put back: the sessions open then are gone, C_Sign and C_GetSessionInfo on them
 * answer CKR_DEVICE_REMOVED, while new sessions work. */
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>
#include <stdlib.h>

static CK_FUNCTION_LIST inner;
static CK_FUNCTION_LIST outer;
static int failures;
static int locked;
static unsigned long logins;

/* Sessions open now, and those a pull took away. */
enum { kSessionsMax = 64 };
static CK_SESSION_HANDLE openSessions[kSessionsMax], goneSessions[kSessionsMax];
static int openCount, goneCount;

__attribute__((visibility("default"))) unsigned long quillbox_test_token_logins(void) {
    return logins;
}

__attribute__((visibility("default"))) void quillbox_test_token_unlock(void) {
    failures = 0;
    locked = 0;
}

__attribute__((visibility("default"))) void quillbox_test_token_pull(void) {
    for (int i = 0; i < openCount && goneCount < kSessionsMax; ++i)
        goneSessions[goneCount++] = openSessions[i];
    openCount = 0;
}

static int forget(CK_SESSION_HANDLE* list, int* count, CK_SESSION_HANDLE session) {
    for (int i = 0; i < *count; ++i) {
        if (list[i] == session) {
            list[i] = list[--*count];
            return 1;
        }
    }
    return 0;
}

static int gone(CK_SESSION_HANDLE session) {
    for (int i = 0; i < goneCount; ++i) {
        if (goneSessions[i] == session)
            return 1;
    }
    return 0;
}

static CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                         CK_SESSION_HANDLE_PTR session) {
    const CK_RV rv = inner.C_OpenSession(slot, flags, application, notify, session);
    if (rv == CKR_OK && openCount < kSessionsMax)
        openSessions[openCount++] = *session;
    return rv;
}

static CK_RV closeSession(CK_SESSION_HANDLE session) {
    if (!forget(openSessions, &openCount, session))
        forget(goneSessions, &goneCount, session);
    return inner.C_CloseSession(session);
}

/* Handles may be given out again after finalisation. */
static CK_RV finalize(CK_VOID_PTR reserved) {
    openCount = goneCount = 0;
    return inner.C_Finalize(reserved);
}

static CK_RV sessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    return gone(session) ? CKR_DEVICE_REMOVED : inner.C_GetSessionInfo(session, info);
}

static CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length,
                  CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    if (gone(session))
        return CKR_DEVICE_REMOVED;
    return inner.C_Sign(session, data, length, signature, signatureLength);
}

static CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                   CK_ULONG length) {
    if (user != CKU_USER)
        return inner.C_Login(session, user, pin, length);
    if (locked)
        return CKR_PIN_LOCKED;
    const CK_RV rv = inner.C_Login(session, user, pin, length);
    if (rv == CKR_OK)
        ++logins;
    if (rv == CKR_PIN_INCORRECT && ++failures >= 3)
        locked = 1;
    else if (rv == CKR_OK)
        failures = 0;
    return rv;
}

static CK_RV tokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    const CK_RV rv = inner.C_GetTokenInfo(slot, info);
    if (rv == CKR_OK && locked)
        info->flags |= CKF_USER_PIN_LOCKED;
    return rv;
}

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (!inner.C_GetFunctionList) {
        const char* path = getenv("QUILLBOX_TEST_INNER_MODULE");
        void* handle = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
        CK_C_GetFunctionList get =
            handle ? (CK_C_GetFunctionList)dlsym(handle, "C_GetFunctionList") : NULL;
        CK_FUNCTION_LIST_PTR functions = NULL;
        if (!get || get(&functions) != CKR_OK || !functions)
            return CKR_GENERAL_ERROR;
        inner = *functions;
        outer = inner;
        outer.C_Login = login;
        outer.C_GetTokenInfo = tokenInfo;
        outer.C_OpenSession = openSession;
        outer.C_CloseSession = closeSession;
        outer.C_Finalize = finalize;
        outer.C_GetSessionInfo = sessionInfo;
        outer.C_Sign = sign;
    }
    *list = &outer;
    return CKR_OK;
}
