#pragma once
// Reading and driving the window's controls in tests.
#include "JournalView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quill::test {

template <typename T> T* control(QWidget* form, const char* name) {
    T* w = form->findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

// Waits until the engine's worker has done what the window handed it and its values have
// come back (they may hand it more, as start-up does).
template <typename Form> void settleEngine(Form* form) {
    for (int round = 0; round < 20; ++round) {
        if (!QTest::qWaitFor([&] { return !form->service().worker().busy(); }, 20000))
            qFatal("the engine's worker did not come free");
        form->journalView().drain();
        QCoreApplication::processEvents();
        if (!form->service().worker().busy())
            return;
    }
}

inline QStringList journalLines(QWidget* form) {
    const QString text = control<QPlainTextEdit>(form, "JournalMemo")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Lines without their time stamp ("<date> <time> : text" -> "text").
inline QStringList journalTexts(QWidget* form) {
    QStringList out;
    for (const QString& line : journalLines(form)) {
        const int at = line.indexOf(QStringLiteral(" : "));
        out << (at >= 0 ? line.mid(at + 3) : line);
    }
    return out;
}

// Types text as a keyboard would, one key event a character (Cyrillic included).
inline void typeText(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

inline QColor textColour(QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

// Runs `action` on the window's thread; at its journal entry number `atEntry` (from 1, the
// entries of the window's thread counted) another thread runs `intrude` on the engine, as a
// request of the local HTTP channel would, and is given 100 ms before the action goes on.
// An action that holds the engine keeps the intrusion out until it is done.
inline void withIntruder(JournalView& journal, int atEntry, const std::function<void()>& intrude,
                         const std::function<void()>& action) {
    // Entries are stamped where they are made (the window's thread or the engine's worker);
    // the intruder's own do not count.
    static thread_local bool intruding = false;
    std::mutex mutex;
    std::thread intruder;
    std::atomic<int> entries{0};
    journal.setClock([&] {
        if (!intruding && ++entries == atEntry) {
            // The intruder may outlive this entry: it owns its promise.
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> finished = done->get_future();
            {
                std::lock_guard lock(mutex);
                intruder = std::thread([&intrude, done] {
                    intruding = true;
                    intrude();
                    done->set_value();
                });
            }
            finished.wait_for(std::chrono::milliseconds(100));
        }
        return QDateTime::currentDateTime();
    });
    action();
    {
        std::lock_guard lock(mutex);
        if (intruder.joinable())
            intruder.join();
    }
    journal.setClock([] { return QDateTime::currentDateTime(); });
    journal.drain();
}

} // namespace quill::test
