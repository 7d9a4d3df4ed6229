// Values of touch_param.fod_support, the fingerprint support set by SET mode 10 (any other value
// sets FOD_SUPPORT_OFF; while suspended every accepted value sets FOD_SUPPORT_ON).
#pragma once

#define FOD_SUPPORT_OFF 0
#define FOD_SUPPORT_ON 1
// The largest value accepted. As FOD_SUPPORT_OFF, it keeps the area check off unless a slot is
// still held; a suspend turns it into FOD_SUPPORT_ON.
#define FOD_SUPPORT_NO_AREA_CHECK 3
