// "socket": the command-line client of the command socket. With a command word it switches the
// continuous dump on or off; without one it sends the records the user types and prints the
// answers.
#include "thp_socket.h"

#include "unix_socket.h"

#include <utils/parse_number.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kDumpSwitchMode = 1076;
constexpr int kLineMax = 1023;  // characters of a typed line, the newline not counted
constexpr char kStopWord[] = "stop thread";
// How long the reply thread waits, after the input has ended, for the answers still to come.
constexpr int kAnswerWaitMs = 5000;

const char* const kHelp[] = {
        "-------------------------------------------",
        "socket 命令用来与 palpo 进程进行通信",
        "常用命令: socket touch_id cammand",
        "        touch_id 为一个整数，根据touch_id选择那个屏幕（通常为0）",
        "        cammand 如下：",
        "            start-dump  开启dump",
        "            stop-dump  关闭dump",
        "",
        "除了上面常用命令外，还可以自定义发送命令，过程如下：",
        "连接命令: socket touch_id",
        "        touch_id为一个整数，根据touch_id选择那个屏幕（通常为0）",
        "执行上面的连接后，可执行后续的通信和退出",
        "通信: cmd mode length value...",
        "        cmd: 整型，命令",
        "        mode: 整型，模式",
        "        length: 整型，要通信的信息长度",
        "        value...: 整型，与上面长度匹配的数据个数，以空格隔开",
        "退出: exist",
};

void say(const char* line) {
    std::printf("%s\n", line);
}

// A whole decimal integer (optional sign).
bool parse_int(const char* text, long* out) {
    return text != nullptr && platform::parse_number(text, LONG_MIN, LONG_MAX, out);
}

struct ReplyThread {
    int sock;
    int stop_fd;
};

void print_reply(const common_data& r) {
    if (r.size > COMMON_DATA_VALUE_NUM) {
        say("==> cmd process has error occur!");
        return;
    }
    if (r.size == 0) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(r.value);
    if (r.cmd >= COMMON_DATA_CMD_GET_CUR && r.cmd <= COMMON_DATA_CMD_GET_FOUR) {
        // The answer text need not be terminated: at most size bytes of the value area.
        const int length = static_cast<int>(strnlen(reinterpret_cast<const char*>(bytes),
                                                    std::min<size_t>(r.size, sizeof r.value)));
        std::printf("==>%.*s\n", length, reinterpret_cast<const char*>(bytes));
    } else if (r.cmd == COMMON_DATA_CMD_GET_IC) {
        // One write, so that a line of the main thread cannot land inside the answer.
        std::string line = "==>";
        char hex[8];
        for (int i = 0; i < r.size; ++i) {
            std::snprintf(hex, sizeof hex, " 0x%02X ", bytes[i]);
            line += hex;
        }
        say(line.c_str());
    }
}

int64_t monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Prints every record that arrives. Once the stop word is written, the input has ended and the
// sending side of the socket is shut: the daemon answers the records already sent and then closes,
// so the thread prints the rest of the answers and ends at that close, or after kAnswerWaitMs.
void* socket_reply_thread(void* arg) {
    const auto* t = static_cast<const ReplyThread*>(arg);
    bool stopping = false;
    int64_t deadline_ms = 0;
    for (;;) {
        struct pollfd fds[2] = {{t->sock, POLLIN, 0}, {t->stop_fd, POLLIN, 0}};
        const int64_t left = stopping ? deadline_ms - monotonic_ms() : -1;
        if (stopping && left <= 0) return nullptr;
        const int r = poll(fds, stopping ? 1 : 2, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return nullptr;
        if (!stopping && (fds[1].revents & POLLIN)) {
            stopping = true;
            deadline_ms = monotonic_ms() + kAnswerWaitMs;
            continue;
        }
        const int rest_ms = stopping ? static_cast<int>(std::max<int64_t>(0, left)) : -1;
        if (socket_print_reply(t->sock, rest_ms) != 0) return nullptr;
    }
}

// One typed line into the record; true when the record is to be sent.
bool parse_line(char* line, common_data* record) {
    std::vector<char*> words;
    for (char *save = nullptr, *w = strtok_r(line, " ", &save); w != nullptr;
         w = strtok_r(nullptr, " ", &save))
        words.push_back(w);
    int count = 0;  // words read as numbers, in order
    for (size_t i = 0; i < words.size(); ++i) {
        long v = 0;
        if (!parse_int(words[i], &v)) {
            std::printf("error input value cmd in param %d, value is %s\n", static_cast<int>(i),
                        words[i]);
            break;
        }
        if (i == 0) {
            record->cmd = static_cast<uint8_t>(v);
        } else if (i == 1) {
            record->mode = static_cast<uint16_t>(v);
        } else if (i == 2) {
            record->size = static_cast<uint16_t>(v);
        } else if (i - 3 >= COMMON_DATA_VALUE_NUM) {
            std::printf("input data too long, max length is %d, please check it!\n",
                        COMMON_DATA_VALUE_NUM);
            break;
        } else {
            record->value[i - 3] = static_cast<int32_t>(v);
        }
        ++count;
    }
    if (count != record->size + 3) {
        std::printf("data length not compare, need %d, actually %d\n", record->size,
                    std::max(0, count - 3));
        return false;
    }
    return true;
}

// Sends the typed records until the input ends; false when a record could not be sent (or the
// reply thread could not be set up).
bool interactive(int sock, int touch_id) {
    std::printf("touch id is %d, connect palpo socket!\n", touch_id);
    say("-> NOTE: input \"cmd mode length value...\" to send message; input \"exit\" to exit");
    const platform::UniqueFd stop_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!stop_fd) {
        say("create event fd failed, retry again!");
        return false;
    }
    ReplyThread reply{sock, stop_fd.get()};
    pthread_t thread;
    const bool started = pthread_create(&thread, nullptr, socket_reply_thread, &reply) == 0;
    common_data record;
    std::memset(&record, 0, sizeof record);
    record.id = static_cast<uint8_t>(touch_id);
    char* text = nullptr;
    size_t room = 0;
    ssize_t length;
    bool all_sent = true;
    while ((length = getline(&text, &room, stdin)) >= 0) {
        char* line = text;
        line[strcspn(line, "\n")] = '\0';
        // Cut into pieces, a longer line would send records the user did not type.
        if (std::strlen(line) > static_cast<size_t>(kLineMax)) {
            std::printf("input line too long, max length is %d, please check it!\n", kLineMax);
            continue;
        }
        const char* first = line + strspn(line, " ");
        if (*first == '\0') continue;
        if (std::strncmp(first, "exit", 4) == 0) break;
        if (!parse_line(line, &record)) continue;
        if (thp_socket_send_record(sock, &record, 0) != 0) {
            say("send data has error occur!");
            all_sent = false;
        }
    }
    std::free(text);
    // Nothing more is sent: the daemon answers what it has and then closes the connection.
    shutdown(sock, SHUT_WR);
    uint64_t stop_value = 0;
    std::memcpy(&stop_value, kStopWord, sizeof stop_value);
    if (write(stop_fd.get(), &stop_value, sizeof stop_value) != sizeof stop_value) {
        // The reply thread also ends when the daemon closes the connection.
    }
    if (started) pthread_join(thread, nullptr);
    return all_sent;
}

}  // namespace

extern "C" int socket_print_reply(int sock, int rest_ms) {
    common_data reply;
    if (thp_socket_recv_record_within(sock, &reply, nullptr, rest_ms) != 0) return -1;
    print_reply(reply);
    return 0;
}

extern "C" int socket_main(int argc, char** argv) {
    // Lines reach a terminal or a pipe as they are printed, also from the reply thread.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 2 && argc != 3) {
        say("参数错误!!\n请使用 -h 查看帮助信息");
        return 0;
    }
    if (std::strcmp(argv[1], "-h") == 0) {
        for (const char* line : kHelp) say(line);
        return 0;
    }
    long touch_id = 0;
    if (!parse_int(argv[1], &touch_id) || touch_id < INT_MIN || touch_id > INT_MAX) {
        say("error touch id\n请使用 -h 查看帮助信息");
        return 0;
    }
    common_data record;
    std::memset(&record, 0, sizeof record);
    record.id = static_cast<uint8_t>(touch_id);
    if (argc == 3) {
        const bool start = std::strcmp(argv[2], "start-dump") == 0;
        if (!start && std::strcmp(argv[2], "stop-dump") != 0) {
            std::printf("未识别的命令: %s\n请使用 -h 查看帮助信息\n", argv[2]);
            return 0;
        }
        record.cmd = COMMON_DATA_CMD_SET;
        record.mode = kDumpSwitchMode;
        record.size = 1;
        record.value[0] = start ? 1 : 0;
        std::printf(start ? "start-dump  %d %d  %d %d \n" : "stop-dump  %d %d  %d %d \n",
                    record.cmd, record.mode, record.size, record.value[0]);
    }
    // From here on a failure is the daemon's or the system's, not the user's: it exits with 1.
    platform::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        say("create socket failed, please retry again!");
        return 1;
    }
    if (platform::unix_socket::connect_abstract(sock.get(), thp_socket_name()) != 0) {
        say("connect server failed, please retry again!");
        return 1;
    }
    if (argc == 3) {
        // The switch is done only when the daemon answers it as done.
        int result = 1;
        common_data reply;
        if (thp_socket_send_record(sock.get(), &record, 0) != 0) {
            say("send data has error occur!");
        } else if (thp_socket_recv_record(sock.get(), &reply, nullptr) != 0) {
            say("palpo refused the connection or did not answer!");
        } else if (reply.size == THP_SOCKET_SIZE_FAILED) {
            say("==> cmd process has error occur!");
        } else {
            result = 0;
        }
        return result;
    }
    const bool all_sent = interactive(sock.get(), static_cast<int>(touch_id));
    sock.reset();
    say("close palpo socket!");
    return all_sent ? 0 : 1;
}
