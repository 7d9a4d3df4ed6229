// Symbol visibility for the shared libraries. Every library builds with hidden visibility by
// default; what it offers to other programs is marked here, and only here.
#pragma once

// A symbol the library exports.
#define KV_EXPORT __attribute__((visibility("default")))

// An exported default that another definition in the process may take over.
#define KV_WEAK_EXPORT __attribute__((weak, visibility("default")))
