// Runs a body on a thread whose stack is small, as a user-interface thread's may be.
#pragma once

#include <pthread.h>

#include <cstddef>

#include <gtest/gtest.h>

// Runs `body` on a thread of its own whose stack holds `stackBytes`: a walk that recursed once per level of a
// deep document would overflow it.
template <typename Body>
void RunOnSmallStack(std::size_t stackBytes, Body body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            (*static_cast<Body*>(argument))();
            return nullptr;
        },
        &body);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    pthread_join(thread, nullptr);
}
