// The help text of palpo's command line.
#include "thp_tools.h"

#include <cstdio>

extern "C" {

// Prints the command list that main shows for -h and, after its own message, for an unknown word;
// the PalpoHelp test compares it exactly, so both change together.
void palpo_print_help(void) {
    std::printf("palpo 是THP的主程序，包含各种测试程序\n");
    std::printf("使用方法: palpo [function] [param]\n");
    std::printf("可使用以下 [function]:\n");
    std::printf("    palpo    (如无function参数，默认为此function)THP主程序\n");
    std::printf("    raw             用于解析原始dump数据并生成对应的csv文件\n");
    std::printf("    touch_raw       实时显示当前的原始数据\n");
    std::printf("    test_read       将dump数据解析并在手机上模拟报点复现\n");
    std::printf("    socket          通过socket与palpo报点进程进行通信\n");
    std::printf("[param] 参数见各自 [function] 的 -h 命令\n");
}


}  // extern "C"
