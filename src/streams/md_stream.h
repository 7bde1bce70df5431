#pragma once

// The queue of digest objects that a stream can carry (rt_stream::AttachDigest).

#include <cstdint>
#include <deque>

// An object held by the digest queue. The queue owns its objects and hands out copies.
class md_object
{
public:
    virtual ~md_object() = default;
    virtual std::uint64_t Value() const = 0;
    virtual md_object* Copy() const = 0;
};

class md_stream
{
public:
    explicit md_stream(std::uint32_t kind);
    md_stream(const md_stream&) = delete;
    md_stream& operator=(const md_stream&) = delete;
    virtual ~md_stream();

    // Value of the front object; 0 when the queue is empty.
    virtual std::uint64_t Front();
    // Queues a copy of the object at the back.
    virtual void Push(const md_object& object);
    // Hands the caller a copy of the front object (null when empty) and drops the front.
    virtual void Pop(md_object** object);
    virtual std::uint64_t GetCount();

    std::uint32_t GetKind() const { return kind; }

private:
    std::uint32_t kind;
    std::deque<md_object*> queue;
};
