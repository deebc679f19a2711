// The call list: a frame recorded and replayed, whole or in contiguous parts, reaches a canvas as the very
// calls the scene made, with the blending each part starts in; Clear keeps the masks.
#include "snapfx/call_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/recording_canvas.h"
#include "snapfx/scene.h"
#include "snapfx/scene_state.h"

namespace {

// Passes every call to two canvases.
class Tee : public snapfx::Canvas {
  public:
    Tee(snapfx::Canvas& a, snapfx::Canvas& b) : a_(a), b_(b) {}
    int AddSprite(int w, int h, const uint8_t* bytes) override {
        b_.AddSprite(w, h, bytes);
        return a_.AddSprite(w, h, bytes);
    }
    void Sprite(int id, const snapfx::Mat& m, float x0, float y0, float x1, float y1, snapfx::Col c,
                float al) override {
        a_.Sprite(id, m, x0, y0, x1, y1, c, al);
        b_.Sprite(id, m, x0, y0, x1, y1, c, al);
    }
    void Line(const snapfx::Mat& m, snapfx::Pt p, snapfx::Pt q, float w, snapfx::Col c, float al) override {
        a_.Line(m, p, q, w, c, al);
        b_.Line(m, p, q, w, c, al);
    }
    void Stroke(const snapfx::Mat& m, const snapfx::Pt* p, int n, float w, snapfx::Col c, float al) override {
        a_.Stroke(m, p, n, w, c, al);
        b_.Stroke(m, p, n, w, c, al);
    }
    void Fill(const snapfx::Mat& m, const snapfx::Pt* p, int n, snapfx::Col c, float al) override {
        a_.Fill(m, p, n, c, al);
        b_.Fill(m, p, n, c, al);
    }
    void FillEllipse(const snapfx::Mat& m, snapfx::Pt ce, float rx, float ry, snapfx::Col c, float al) override {
        a_.FillEllipse(m, ce, rx, ry, c, al);
        b_.FillEllipse(m, ce, rx, ry, c, al);
    }
    void DashedCurve(const snapfx::Mat& m, snapfx::Pt p0, snapfx::Pt p1, snapfx::Pt p2, snapfx::Pt p3, float on,
                     float off, float o, float w, snapfx::Col c, float al) override {
        a_.DashedCurve(m, p0, p1, p2, p3, on, off, o, w, c, al);
        b_.DashedCurve(m, p0, p1, p2, p3, on, off, o, w, c, al);
    }
    void Curve(const snapfx::Mat& m, snapfx::Pt p0, snapfx::Pt k, snapfx::Pt p2, float w, snapfx::Col c,
               float al) override {
        a_.Curve(m, p0, k, p2, w, c, al);
        b_.Curve(m, p0, k, p2, w, c, al);
    }
    void SetAdditive(bool on) override {
        a_.SetAdditive(on);
        b_.SetAdditive(on);
    }

  private:
    snapfx::Canvas& a_;
    snapfx::Canvas& b_;
};

snapfx::Guide G(int x, int y, int gap) {
    snapfx::Guide g;
    g.valid = true;
    g.x = x, g.y = y, g.nx = 0, g.ny = 1, g.length = 300, g.gap = gap;
    return g;
}

// An approach, a click and the whole impact in the dark look, every frame drawn straight on `direct` and
// recorded in `list`, then replayed whole and in seven parts: both replays log exactly what the scene drew.
TEST(CallList, ReplaysWholeOrInPartsAsDrawn) {
    snapfx::Scene scene;
    RecordingCanvas direct, whole, parts;
    snapfx::CallList list;
    Tee tee(direct, list);
    scene.Attach(tee);
    list.AddMasksTo(whole);
    list.AddMasksTo(parts);
    ASSERT_EQ(whole.masks.size(), direct.masks.size());
    for (size_t i = 0; i < direct.masks.size(); ++i) EXPECT_EQ(whole.masks[i].bytes, direct.masks[i].bytes);
    scene.SetStyle(0x00FF88, false);
    int frames = 0;
    auto frame = [&] {
        for (RecordingCanvas* c : {&direct, &whole, &parts}) {
            c->Clear();
            c->keepText = true;
        }
        list.Clear();
        scene.Update();
        scene.Tick(1.0f / 60, tee, 40, -100);
        list.Replay(whole, 0, list.Calls().size());
        size_t n = list.Calls().size();
        for (size_t k = 0; k < 7; ++k) list.Replay(parts, n * k / 7, n * (k + 1) / 7);
        // A part starts by choosing its blending, which a lone call would not log: compare the drawing calls.
        auto drawing = [](const RecordingCanvas& c) {
            std::vector<std::string> out;
            for (size_t i = 0; i < c.calls.size(); ++i) {
                if (c.calls[i].op != RecordingCanvas::kSetAdditive)
                    out.push_back(c.text[i] + (c.calls[i].additive ? " +" : ""));
            }
            return out;
        };
        EXPECT_EQ(whole.text.size(), direct.text.size() + 1) << "frame " << frames;
        EXPECT_EQ(drawing(whole), drawing(direct)) << "frame " << frames;
        EXPECT_EQ(drawing(parts), drawing(direct)) << "frame " << frames;
        ++frames;
    };
    for (int gap = 40; gap >= 0; gap -= 8) {
        scene.Approach(G(640, 500, gap));
        frame();
    }
    scene.Click(G(640, 500, 0), 0.1);
    for (int i = 0; i < 200 && (i < 2 || scene.Busy()); ++i) frame();
    EXPECT_GT(frames, 60);
    EXPECT_EQ(list.Masks().size(), direct.masks.size()) << "Clear keeps the masks";
}

}  // namespace
