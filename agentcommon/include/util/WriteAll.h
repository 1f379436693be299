#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

#include <unistd.h>

namespace util {

// The write(2) call, replaceable so that tests can make it fail or write short.
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// Writes all size bytes to fd, going on after short writes and interruptions. False with
// errno set when a write fails; a write that takes nothing counts as a full device (ENOSPC).
bool WriteAll(int fd, const void* data, std::size_t size, const WriteCall& write = ::write);

}  // namespace util
