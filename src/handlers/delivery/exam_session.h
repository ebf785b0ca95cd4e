// The attempt itself: start, payload, answer saves and submission.
#pragma once

#include <semaphore>

// 50 submit slots; a submission waits for one.
std::counting_semaphore<50>& submitQueue();
