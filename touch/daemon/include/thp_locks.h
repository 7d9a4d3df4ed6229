// The daemon's locks: their order, and the scoped guard every C++ caller takes them with.
//
// Lock order of the whole daemon (a thread that holds a lock takes only locks further down):
//   1. command lock (thp_cmd.h; recursive, priority-inheriting). Held by the frame loop around
//      the steps of one frame and by every command (thp_daemon_cmd_process), so the models
//      library's status callback (send_kinora_cmd) takes it too.
//   2. disconnect-dump mutex (the disconnection dump's record in the daemon's context,
//      thp_context.h; taken in dump/disconnect_dump.cpp), around one signal to the dump thread.
//   3. input-report mutex (input_report.h; priority-inheriting), through input_report_lock() or
//      InputReportLock only: the report step, release-all on suspend and by its timer, the edge
//      filters, the report tick, the suspend's stop of the report timer and the finish of the
//      report timer by a command that switches super report off. The fields of the parameter
//      block that a tick reads and commands write (alg_debug_level; touch_static and touch_boost,
//      which the first finger down reads and clears) are written under locks 1 and 3.
//   4. point_report mutex (the algorithm's): taken by the event-report timer's tick under lock 3
//      for its pass over the slots, by send_event_report_signal under lock 3, by the suspend
//      (under lock 1) to release the report and, under lock 3 too, to stop the timer, by a
//      command that switches super report off (under locks 1 and 3) to finish the timer, and in
//      super-report mode by the algorithm's report build (the frame loop, under lock 1 without
//      lock 3) for the whole rewrite of the report and its copy into the key-debug record. The
//      report step reads the report under lock 3 alone: it runs on the frame loop, the thread
//      that writes it. Out of super-report mode the frame loop rebuilds and edits the report
//      without lock 4: the command that ends the mode has finished the timer under locks 3 and
//      4 before it released lock 1 (so a tick in its pass is waited for, and a later tick finds
//      the timer stopped), and the timer is armed again only by the report step of a frame in
//      the mode. That command does not wait for the tick threads themselves: a tick's notices
//      go out after it released locks 3 and 4 and may need lock 1.
//   5. input write lock (the input record of the daemon's context, thp_context.h; taken in
//      input/input_report.cpp), the innermost lock of the event writers; then the event-count
//      mutex (input_event_count_mutex(), the same record) inside it.
// Leaf locks, under which nothing leaves the module: the frame ring (frame/frame_ring.cpp), the
// command ring (cmd/cmd_ring.cpp) and the command socket's client table (its record in the
// daemon's context, thp_context.h; taken in socket/thp_socket.cpp), which the frame loop's water
// control and the resume command take under lock 1 to broadcast; every send made under it is
// non-blocking, so a client that stops reading cannot hold up the frame loop. The dump folder's
// budget (dump/dump_history.cpp), taken by the frame loop under lock 1 and by the dump savers
// under none, only to list the folder and remove old copies. Last of all the
// save-log queue (touch/common/log/save_log.cpp): every logger takes it, under any of the locks
// above.
//
// The doze and idle-baseline timer handlers (core/mode_check.cpp) take lock 1 for their whole pass
// and nothing before it.
//
// Start-up runs under lock 1. A start-up that fails releases it before it stops and joins the
// threads it had started (core/thp_daemon.cpp): the socket's client threads, the key-dump thread
// and the timers' handlers take lock 1 on their way out.
//
// Calls that leave the daemon: the notices to the models library and the driver that input
// reporting raises (first finger down, last finger up, touch boost) are delivered only once the
// input-report mutex and the write lock are released, by the thread that releases them; the
// models library may call back into the command path (lock 1), which a thread holding lock 3
// without lock 1 (the release-all timer, the report tick) could otherwise take in the wrong
// order. Hence lock 3 is taken only through input_report_lock(), whose unlock delivers, and the
// report tick releases lock 4 before it releases lock 3. A caller of the input primitives without
// lock 3 (start-up's release) holds none of these locks, and its notices go out at once.
#pragma once

#include "thp_mutex.h"
