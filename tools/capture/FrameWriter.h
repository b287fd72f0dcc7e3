// Frame outputs written on a thread of their own, in order, while the link goes on receiving.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>

// WriterMutex and WriterCondition, as each system has them best (posix/, win32/).
#include "WriterSync.h"

// Each frame's output is a job: encode and write a picture file, append to a
// recording, whatever the format needs. Jobs run one at a time, in the order
// given. At most `depth` wait at once: beyond that the caller waits, so a
// writer that falls behind slows the link instead of dropping frames.
// After a job fails no further job runs, and the failure is kept.
class FrameWriter {
public:
    // False when the output could not be written; `error` then says why.
    using Job = std::function<bool(std::string& error)>;

    // On POSIX the thread takes no asynchronous signal: those stay with the
    // thread that runs the link, where they interrupt its waits.
    explicit FrameWriter(std::size_t depth = 2);
    // Finishes what is queued.
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Queues `job`, waiting while the queue is full. False, with nothing
    // queued, once a job has failed (also when that happens while waiting).
    bool Submit(Job job);
    // A job has failed; cheap enough to ask once a frame.
    bool Failed();
    // Waits until every queued job has run or one has failed; then the
    // thread is gone. False and the failure's reason when one failed.
    bool Finish(std::string& error);

private:
    void Work();

    const std::size_t m_depth;
    WriterMutex m_mutex;
    WriterCondition m_changed;
    std::deque<Job> m_queue;
    bool m_closing = false;
    bool m_failed = false;
    std::string m_error;
    std::thread m_thread;
};
