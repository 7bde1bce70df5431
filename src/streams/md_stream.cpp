#include "streams/md_stream.h"

#include <memory>

md_stream::md_stream(std::uint32_t kind) : kind(kind) {}

md_stream::~md_stream()
{
    while (!queue.empty()) {
        delete queue.back();
        queue.pop_back();
    }
}

std::uint64_t md_stream::Front()
{
    // An empty queue has no front object to ask; answer 0 rather than touch nothing.
    return queue.empty() ? 0 : queue.front()->Value();
}

void md_stream::Push(const md_object& object)
{
    std::unique_ptr<md_object> copy(object.Copy());
    queue.push_back(copy.get());
    copy.release();
}

void md_stream::Pop(md_object** object)
{
    if (queue.empty()) {
        if (object != nullptr) {
            *object = nullptr;
        }
        return;
    }
    if (object != nullptr) {
        *object = queue.front()->Copy();
    }
    delete queue.front();
    queue.pop_front();
}

std::uint64_t md_stream::GetCount()
{
    return queue.size();
}
