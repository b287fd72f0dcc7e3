// Frame outputs written on a thread of their own, in order, while the link goes on receiving.
#include "tools/capture/FrameWriter.h"

#include <utility>

#include "tools/capture/WriterThread.h"

// Submit and Work hand jobs over through m_queue, with m_mutex guarding the queue, the flags and
// the error. One condition, m_changed, serves both the callers waiting for room and the thread
// waiting for work, so each change wakes all of them. Finish sets m_closing, which turns new jobs
// away while Work drains the rest; a failed job empties the queue instead.
FrameWriter::FrameWriter(std::size_t depth) : m_depth(depth == 0 ? 1 : depth) {
    m_thread = StartWriterThread([this] { Work(); });
}

FrameWriter::~FrameWriter() {
    std::string ignored;
    Finish(ignored);
}

bool FrameWriter::Submit(Job job) {
    std::unique_lock<WriterMutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_failed || m_closing || m_queue.size() < m_depth; });
    if (m_failed || m_closing) return false;
    m_queue.push_back(std::move(job));
    m_changed.notify_all();
    return true;
}

bool FrameWriter::Failed() {
    std::lock_guard<WriterMutex> lock(m_mutex);
    return m_failed;
}

bool FrameWriter::Finish(std::string& error) {
    {
        std::lock_guard<WriterMutex> lock(m_mutex);
        m_closing = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<WriterMutex> lock(m_mutex);
    if (m_failed) error = m_error;
    return !m_failed;
}

void FrameWriter::Work() {
    std::unique_lock<WriterMutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_failed || m_closing || !m_queue.empty(); });
        // An empty queue here means m_closing woke the thread, so closing ends the loop only after
        // the queued jobs have run.
        if (m_failed || m_queue.empty()) break;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_changed.notify_all();
        // Unlocked while the job runs, so Submit and Failed need not wait for its output.
        lock.unlock();
        std::string error;
        const bool ok = job(error);
        lock.lock();
        if (!ok) {
            m_failed = true;
            m_error = error;
            m_queue.clear();
        }
        m_changed.notify_all();
    }
}
