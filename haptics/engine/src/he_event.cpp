#include "he_event.h"

#include "engine_log.h"

namespace quavrel {

void convert_he_events(int vib_index, const tuning_blocks* tuning, const int* he, int length,
                       he_block* block) {
    // The conversion of HE records to actuator events arrives with the event scheduler; until
    // then the block stays empty and plays as an empty stream.
    (void)tuning;
    (void)he;
    (void)block;
    QLOGD(kTagConvert, "he_event_num :%d , data_len:%d", length / static_cast<int>(sizeof(HeEvent)),
          length);
    (void)vib_index;
}

}  // namespace quavrel
