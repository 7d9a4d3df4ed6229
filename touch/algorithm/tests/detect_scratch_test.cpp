// The detection stages clear only what the previous search wrote (domain records, claims, the
// block map, the block table past its twelve numbered records): a frame's tables must come out
// exactly as if every table had been cleared whole before it, whatever the frames before it left
// behind.
#include "detect_fixture.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace algtest {
namespace {

struct contact {
    int tx, rx;
    int32_t value;
};

class ScratchTest : public DetectTest {
  protected:
    // The maps of one frame: 3 x 3 contacts (centre v, sides v / 2, corners v / 4).
    void draw(const std::vector<contact>& contacts) {
        std::memset(ctx->diff_map, 0, sizeof ctx->diff_map);
        std::memset(ctx->smooth_map, 0, sizeof ctx->smooth_map);
        for (const contact& c : contacts)
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int tx = c.tx + dc, rx = c.rx + dr;
                    if (tx < 0 || tx >= 40 || rx < 0 || rx >= 18) continue;
                    const int n = std::abs(dr) + std::abs(dc);
                    const int32_t v = n == 0 ? c.value : (n == 1 ? c.value / 2 : c.value / 4);
                    int32_t& at = ctx->diff_map[rx * 40 + tx];
                    if (v > at) at = ctx->smooth_map[rx * 40 + tx] = v;
                }
    }
    void detect(const std::vector<contact>& contacts, bool whole_first_domain) {
        draw(contacts);
        detect_domains();
        if (whole_first_domain && ctx->domain_num > 0) {
            ctx->domains[0].whole_block = 1;
            for (int k = 0; k < ctx->domains[0].peak_num; ++k)
                ctx->peak_list[ctx->domains[0].peak_id[k]].in_whole_block = 1;
        }
        search_block_from_peak(ctx);
        findout_peak(ctx);
    }
    // Every table the stages clear, cleared whole, and the stages told to clear whole next time.
    void clear_all() {
        std::memset(static_cast<void*>(ctx->domains), 0, sizeof ctx->domains);
        std::memset(static_cast<void*>(ctx->claims), 0, sizeof ctx->claims);
        std::memset(static_cast<void*>(ctx->blocks), 0, sizeof ctx->blocks);
        alg_detect_statics_reset();
    }
    struct tables {
        std::vector<unsigned char> domains, claims, blocks;
        std::vector<int32_t> labels, block_map;
        int domain_num, block_num;
    };
    tables snapshot() const {
        auto bytes = [](const void* p, size_t n) {
            const auto* b = static_cast<const unsigned char*>(p);
            return std::vector<unsigned char>(b, b + n);
        };
        return {bytes(ctx->domains, sizeof ctx->domains),
                bytes(ctx->claims, 720 * sizeof(node_claim)),
                bytes(ctx->blocks, sizeof ctx->blocks),
                std::vector<int32_t>(ctx->domain_label_map, ctx->domain_label_map + 720),
                std::vector<int32_t>(ctx->block_map, ctx->block_map + 720),
                ctx->domain_num,
                ctx->block_num};
    }
};

TEST_F(ScratchTest, TablesDoNotDependOnEarlierFrames) {
    // Busy frames that fill many domain records, claims and blocks, then lighter ones.
    const std::vector<contact> many = {{3, 3, 700},   {12, 3, 650},  {21, 3, 600},  {30, 3, 640},
                                       {37, 4, 560},  {3, 13, 620},  {12, 14, 700}, {21, 13, 580},
                                       {30, 14, 660}, {37, 15, 600}, {6, 8, 500},   {26, 8, 520},
                                       {16, 9, 540},  {34, 9, 500}};
    const std::vector<contact> pair = {{10, 4, 500}, {10, 7, 400}};
    const std::vector<contact> one = {{20, 9, 600}};
    struct step {
        const char* name;
        const std::vector<contact>* before;
        bool before_whole;
        const std::vector<contact>* frame;
        bool frame_whole;
    };
    const step steps[] = {
            {"many then one", &many, false, &one, false},
            {"many then none", &many, false, nullptr, false},
            {"whole pair then one", &pair, true, &one, false},
            {"many then whole pair", &many, false, &pair, true},
            {"one then many", &one, false, &many, false},
    };
    const std::vector<contact> none;
    for (const step& s : steps) {
        const std::vector<contact>& frame = s.frame != nullptr ? *s.frame : none;
        clear_all();
        detect(*s.before, s.before_whole);
        detect(frame, s.frame_whole);
        const tables after_earlier = snapshot();

        clear_all();
        detect(frame, s.frame_whole);
        const tables alone = snapshot();

        EXPECT_EQ(after_earlier.domain_num, alone.domain_num) << s.name;
        EXPECT_EQ(after_earlier.block_num, alone.block_num) << s.name;
        EXPECT_TRUE(after_earlier.domains == alone.domains) << s.name;
        EXPECT_TRUE(after_earlier.claims == alone.claims) << s.name;
        EXPECT_EQ(after_earlier.labels, alone.labels) << s.name;
        EXPECT_EQ(after_earlier.block_map, alone.block_map) << s.name;
        // The numbered records keep a few fields of the frame before by design; the records past
        // them are the same reset records either way.
        EXPECT_TRUE(std::equal(after_earlier.blocks.begin() + 12 * sizeof(block_record),
                               after_earlier.blocks.end(),
                               alone.blocks.begin() + 12 * sizeof(block_record)))
                << s.name;
    }
}

}  // namespace
}  // namespace algtest
