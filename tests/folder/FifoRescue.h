#pragma once
// A guard for tests that put a FIFO where a file is expected: should a reader block in its
// open, a writer opened from another thread after 10 s frees it, so that the test fails
// instead of hanging.
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <thread>
#include <unistd.h>

namespace quill::test {

class FifoRescue {
public:
    explicit FifoRescue(const QString& fifo)
        : guard_([this, path = QFile::encodeName(fifo), done = released_.get_future()] {
              if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
                  return;
              rescued_ = true;
              const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0)
                  ::close(fd);
          }) {}
    ~FifoRescue() {
        release();
        guard_.join();
    }
    // The test is past the FIFO; true when nothing had to be freed.
    bool release() {
        if (!released_flag_.exchange(true))
            released_.set_value();
        return !rescued_;
    }

private:
    std::promise<void> released_;
    std::atomic<bool> released_flag_{false};
    std::atomic<bool> rescued_{false};
    std::thread guard_;
};

} // namespace quill::test
