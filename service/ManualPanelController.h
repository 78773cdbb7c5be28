#pragma once
// The manual panel's road, without its controls: one data line signed with the held key, the
// signature shown and copied out, and what the journal says of it. The panel's controls and
// the clipboard are the window's; the controller reaches them through the seams below.
#include "EngineWorker.h"

#include <QString>

#include <functional>

namespace quill {

class Journal;
class SigningEngine;

class ManualPanelController {
public:
    // The most the clipboard gets: a longer signature stays in the result field only.
    static constexpr qsizetype kClipboardMaxChars = 10000;

    ManualPanelController(SigningEngine& engine, Journal& journal, EngineSubmit submit);

    // The result field shows the signature just made.
    std::function<void(const QString& signature)> showSignature;
    // The clipboard gets `text`, or is emptied.
    std::function<void(const QString& text)> setClipboard;
    std::function<void()> clearClipboard;

    // "Получить ЭЦП": signs `data` as one engine operation on the engine's worker (the key
    // read, the data and the signature), then shows the signature and copies it; `done` gets
    // false when there is none (the journal says why).
    void sign(const QString& data, std::function<void(bool signed_)> done = {});
    // "Копировать": the result field's text to the clipboard, or, when too long for it, an
    // emptied clipboard and a journal line saying where the signature is.
    void copy(const QString& result);

private:
    SigningEngine& engine_;
    Journal& journal_;
    EngineSubmit submit_;
};

} // namespace quill
