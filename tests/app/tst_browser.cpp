// A real browser against the signing port: headless Chromium opens a page served from another
// loopback port, whose script posts a signing request with the right password to the service
// with fetch, as a page the user merely visits could. The service's journal tells whether a
// signature was made; the page reports what it could read.
// The same page with its origin in "HTTP Allowed Origins" is served, which shows that the test
// would see a signature made and an answer read.
#include "Base64Mime.h"
#include "MainForm.h"
#include "SqliteSettingsStore.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <csignal>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quill;
using namespace quill::test;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The page's site: "/" is the page, a POST to "/result" its report. A thread per connection,
// each read bounded by 5 s, so a connection the browser opens and leaves idle holds nothing up.
class PageServer {
public:
    PageServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        accepting_ = std::thread([this] { acceptLoop(); });
    }
    ~PageServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        // Wakes the blocking accept.
        boost::system::error_code ec;
        tcp::socket wake(ioc_);
        wake.connect(acceptor_.local_endpoint(), ec);
        accepting_.join();
        for (std::thread& t : connections_)
            t.join();
    }
    quint16 port() const { return acceptor_.local_endpoint().port(); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:") + QString::number(port()); }
    void setPage(std::string html) {
        std::lock_guard<std::mutex> lock(mutex_);
        page_ = std::move(html);
    }
    std::optional<std::string> result() {
        std::lock_guard<std::mutex> lock(mutex_);
        return result_;
    }

private:
    void acceptLoop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(ioc_);
            acceptor_.accept(socket, ec);
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            if (ec)
                continue;
            const timeval bound{5, 0};
            ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            open_.push_back(socket.native_handle());
            connections_.emplace_back(
                [this, s = std::make_shared<tcp::socket>(std::move(socket))] { serve(*s); });
        }
    }
    void serve(tcp::socket& socket) {
        beast::flat_buffer buffer;
        for (;;) {
            boost::system::error_code ec;
            http::request<http::string_body> req;
            http::read(socket, buffer, req, ec);
            if (ec)
                break;
            http::response<http::string_body> res{http::status::ok, req.version()};
            res.set(http::field::content_type, "text/html; charset=utf-8");
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (req.method() == http::verb::post && req.target() == "/result")
                    result_ = req.body();
                else if (req.target() == "/")
                    res.body() = page_;
                else
                    res.result(http::status::not_found);
            }
            res.keep_alive(req.keep_alive());
            res.prepare_payload();
            http::write(socket, res, ec);
            if (ec || !req.keep_alive())
                break;
        }
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::thread accepting_;
    std::vector<std::thread> connections_; // touched by the accepting thread, then joined
    std::mutex mutex_;
    std::vector<int> open_;
    bool stopping_ = false;
    std::string page_;
    std::optional<std::string> result_;
};

// The page: three posts of a signing request with the right password (a page that knows it
// is the worst case), then its report of what each gave it.
std::string pageFor(quint16 signingPort, const QByteArray& password) {
    const QByteArray data = base64MimeEncodeText(QStringLiteral("Счёт №1")).toLatin1();
    const QByteArray target = "http://127.0.0.1:" + QByteArray::number(signingPort) +
                              "/SignExternal?" + password.toPercentEncoding() + "&" +
                              QByteArray::number(data.size());
    return R"(<!doctype html><meta charset="utf-8"><title>page</title><script>
const target = ")" +
           target.toStdString() + R"(", data = ")" + data.toStdString() + R"(";
async function attempt(options) {
  try {
    const r = await fetch(target, Object.assign({method: 'POST', body: data}, options));
    let body;
    try { body = await r.text(); } catch (e) { body = 'unreadable: ' + e.name; }
    return {type: r.type, status: r.status, body: body};
  } catch (e) {
    return {error: e.name};
  }
}
(async () => {
  const report = {
    noCors: await attempt({mode: 'no-cors'}),
    cors: await attempt({mode: 'cors'}),
    preflighted: await attempt({mode: 'cors', headers: {'Content-Type': 'application/json'}}),
  };
  await fetch('/result', {method: 'POST', body: JSON.stringify(report)});
})();
</script>)";
}

QString chromiumPath() {
    const QString fromEnv = qEnvironmentVariable("QUILLBOX_CHROMIUM");
    return fromEnv.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("chromium")) : fromEnv;
}

// Headless Chromium on a profile of its own, in a process group of its own, so that the whole
// browser (its renderer and helper processes too) goes when the test ends, however it ends.
class Browser {
public:
    Browser(const QString& program, const QString& url) {
        process_.setChildProcessModifier([] { ::setpgid(0, 0); });
        // Its output would hold the page's URL, and with it the password.
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(
            program,
            {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
             QStringLiteral("--disable-gpu"), QStringLiteral("--disable-dev-shm-usage"),
             QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
             QStringLiteral("--disable-extensions"),
             QStringLiteral("--disable-background-networking"),
             QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
             QStringLiteral("--disable-crash-reporter"), QStringLiteral("--password-store=basic"),
             QStringLiteral("--user-data-dir=") + profile_.path(), url});
    }
    ~Browser() {
        if (process_.processId() > 0)
            ::kill(-static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(10000);
    }
    bool started() { return process_.waitForStarted(10000); }

private:
    QTemporaryDir profile_;
    QProcess process_;
};

int linesStartingWith(QWidget* form, const QString& start) {
    int n = 0;
    for (const QString& line : journalTexts(form))
        n += line.startsWith(start) ? 1 : 0;
    return n;
}

} // namespace

class TestBrowser : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { demoKey(); }

    void pageCannotUseTheSigningPort_data() {
        QTest::addColumn<bool>("listed");
        QTest::newRow("page of any site") << false;
        QTest::newRow("page listed in HTTP Allowed Origins") << true;
    }

    void pageCannotUseTheSigningPort() {
        QFETCH(bool, listed);
        const QString chromium = chromiumPath();
        QVERIFY2(!chromium.isEmpty(),
                 "no chromium: scripts/setup-browser.sh installs it (or set QUILLBOX_CHROMIUM)");
        PageServer pages;
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        if (listed) {
            SqliteSettingsStore store(place.settingsPath());
            QVERIFY(store.openKey());
            // "null" would let in every sandboxed frame and local file: never taken.
            store.writeString(QStringLiteral("HTTP Allowed Origins"),
                              pages.origin() + QStringLiteral(" null"));
        }
        const quint16 port = freePort();
        auto form = place.start({QStringLiteral("HTTPSERVER"), QString::number(port)});
        QCOMPARE(form->httpServerPort(), port);
        pages.setPage(pageFor(port, demoKey().password));

        Browser browser(chromium, pages.origin() + QStringLiteral("/"));
        QVERIFY(browser.started());
        QTRY_VERIFY_WITH_TIMEOUT(pages.result().has_value(), 60000);
        QTest::qWait(300); // the journal lines of the worker threads reach the window

        const QJsonObject report =
            QJsonDocument::fromJson(QByteArray::fromStdString(*pages.result())).object();
        const QJsonObject noCors = report.value(u"noCors").toObject();
        const QJsonObject cors = report.value(u"cors").toObject();
        const QJsonObject preflighted = report.value(u"preflighted").toObject();
        QWidget* window = form.get();
        const QString signed_ = QStringLiteral("Команда SignExternal обработана.");
        // A no-cors answer is opaque to the page whatever the service does.
        QCOMPARE(noCors.value(u"type").toString(), QStringLiteral("opaque"));
        QCOMPARE(noCors.value(u"status").toInt(-1), 0);
        QCOMPARE(noCors.value(u"body").toString(), QString());
        if (!listed) {
            QCOMPARE(cors.value(u"error").toString(), QStringLiteral("TypeError"));
            QVERIFY(!cors.contains(u"body"));
            QCOMPARE(preflighted.value(u"error").toString(), QStringLiteral("TypeError"));
            QCOMPARE(linesStartingWith(window, signed_), 0);
            QVERIFY(!journalTexts(window).join(u'\n').contains(u"Обработка команды"));
            // Three refused requests, one burst, one line naming the page's origin.
            QCOMPARE(linesStartingWith(window, QStringLiteral("Запрос веб-страницы отклонён")), 1);
            QVERIFY(journalTexts(window).join(u'\n').contains(
                QStringLiteral("Origin: \"") + pages.origin() + QStringLiteral("\"")));
        } else {
            // The same harness sees a signature made and read.
            for (const QJsonObject& read : {cors, preflighted}) {
                QCOMPARE(read.value(u"status").toInt(), 200);
                QVERIFY(read.value(u"body").toString().size() > 500);
            }
            QCOMPARE(linesStartingWith(window, signed_), 3);
            QCOMPARE(
                linesStartingWith(
                    window, QStringLiteral(
                                "HTTP Allowed Origins: не источники веб-страниц, пропущены: null")),
                1);
            QCOMPARE(linesStartingWith(window, QStringLiteral("Запрос веб-страницы отклонён")), 0);
        }
    }
};

QTEST_MAIN(TestBrowser)
#include "tst_browser.moc"
