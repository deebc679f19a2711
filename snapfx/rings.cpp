// The impact rings: shock rings (wobbling circles broken into pieces, with holes that open and close) and wave
// rings (separate swaying arcs), their creation at the impact and their drawing in the impact frame.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "snapfx/scene_state.h"

namespace snapfx {

namespace {

// Builds the impact's rings and draws them each frame in the impact frame. MakeShockRings and
// MakeWaveRings append randomly shaped rings to s.rings, using the shared generator. A later ring
// in a batch gets a negative age, so it starts after a delay. DrawRings ages every ring by s.step,
// compacts the vector in place, and draws the live rings by kind. A shock ring is traced by
// RingPath, which walks 161 samples around a wobbling ellipse that sorted cuts split into pieces;
// DrawShock calls it several times, with radius offsets, for the halo, the two edge lines and the
// core. A wave ring is a set of independent arcs, each sampled at 25 points into a filled band and
// strokes. kNaN is the point DrawShock inserts between unconnected runs of one polyline.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Draws below 0.5 give -1 here, the opposite of the sign convention inside Ripple.
float Sign(float draw) {
    return draw < 0.5f ? -1.0f : 1.0f;
}

// A ripple's draws: frequency, then a sign (+1 below 0.5), speed, amplitude, phase.
void Ripple(float freqScale, float freqBase, float speedScale, float speedBase, float ampScale, float ampBase,
            float& freq, float& speed, float& amp, float& phase) {
    // Draw() is in [0, 1), so the frequency is a whole number from freqBase to freqBase +
    // freqScale - 1; for example (10, 4) gives 4..13. It always takes exactly five draws in this
    // order, so reordering them changes every later random value.
    freq = std::floor(Draw() * freqScale) + freqBase;
    float sign = Draw() < 0.5f ? 1.0f : -1.0f;
    speed = sign * (Draw() * speedScale + speedBase);
    amp = Draw() * ampScale + ampBase;
    phase = Draw() * kTwoPi;
}

void RingSpin(Ring& r) {
    float sign = Sign(Draw());
    // Speed and acceleration share one sign, so the spin speeds up in the direction it already
    // turns: speed 0.2..1.2, acceleration 1.5..5.
    r.spinSpeed = sign * (Draw() + 0.2f);
    r.spinAcc = sign * (Draw() * 3.5f + 1.5f);
}

template <typename Callback>
void RingPath(const SceneState& s, const Ring& ring, float p, float o, Callback report) {
    float P = s.P;
    float w = s.pullDraw;
    // The radius eases out from 8*wx at p = 0 to (190*strength + 8)*wx at p = 1; o moves the whole
    // path inward or outward, which DrawShock uses for its edge lines.
    float R = ((1.0f - std::pow(1.0f - p, 2.6f)) * 190.0f * ring.strength + 8.0f) * s.wx + o;
    size_t pieces = ring.pieces.size();
    Pt prev{};
    bool prevOpen = false;
    size_t prevPiece = 0;
    // Sample 160 lies at 2π, the same angle as sample 0, so the last segment closes the loop.
    for (int i = 0; i <= 160; ++i) {
        float theta = static_cast<float>(i) * kTwoPi / 160.0f;
        size_t count = 0;
        // This counts how many cuts lie at or below theta, stopping at the first larger one; that
        // only works because MakeShockRings sorts the cuts by angle.
        for (const Cut& cut : ring.cuts) {
            if (std::fmod(cut.angle, kTwoPi) <= theta) {
                ++count;
            } else {
                break;
            }
        }
        // Samples before the first cut belong to the last piece: the ring closes on itself.
        size_t piece = pieces > 0 ? (count + pieces - 1) % pieces : 0;
        float offset, radiusFactor = 1, widthFactor = 1;
        if (pieces > 0) {
            // Example with 3 cuts: a sample between the first and second cut has count 1, which
            // gives piece (1 + 2) % 3 = 0; a sample before the first cut has count 0, which gives
            // piece 2.
            const Piece& pc = ring.pieces[piece];
            // Constant angular acceleration with the impact clock P as time: 0.5*a*P² + v*P.
            float rotation = 0.5f * pc.spinAcc * P * P + P * pc.spinSpeed;
            offset = rotation + std::sin(theta * pc.angFreq + P * pc.angSpeed + pc.angPhase) * pc.angAmp;
            radiusFactor = 1.0f + pc.breathAmp * std::sin(P * pc.breathSpeed + pc.breathPhase);
            for (int k = 0; k < 3; ++k) {
                radiusFactor += std::sin(theta * pc.radFreq[k] + P * pc.radSpeed[k] + pc.radPhase[k]) * pc.radAmp[k];
            }
            float wf = 1.0f;
            for (int k = 0; k < 2; ++k) {
                wf += std::sin(theta * pc.widFreq[k] + P * pc.widSpeed[k] + pc.widPhase[k]) * pc.widAmp[k];
            }
            // Two width terms of up to 0.55 each could push the factor to zero or below, so the
            // 0.15 floor keeps the stroke visible.
            widthFactor = std::max(0.15f, wf);
        } else {
            // pieces is empty only when a ring has no cuts; the whole ring then turns with the
            // ring-level spin.
            offset = 0.5f * ring.spinAcc * P * P + P * ring.spinSpeed;
        }
        bool open = true;
        for (const Cut& cut : ring.cuts) {
            // 9.42 + 37.699112 is about 15π, which keeps the fmod argument positive for any theta
            // - angle ≥ -2π; subtracting about π then wraps the difference into roughly [-π, π).
            float delta = std::fmod(theta - cut.angle + 9.42f + 37.699112f, kTwoPi) - 3.14f;
            if (std::abs(delta) <
                (1.0f - 0.4f * p) * cut.halfWidth * (1.0f + cut.depth * std::sin(P * cut.speed + cut.phase))) {
                open = false;
                break;
            }
        }
        float ripple = 1.0f;
        for (const Harm& h : ring.harmonics) {
            // twist*p turns the ripple pattern as the ring ages; harmonics 2..8 have amplitude at
            // most 0.55/n.
            ripple += h.amplitude * std::sin((p * ring.twist + theta) * h.n + h.phase + P * h.speed);
        }
        float radius = radiusFactor * R * ripple;
        Pt point, outward;
        // y is squashed by 0.92 into an ellipse and shifted by the ring's offset before Pull
        // places it.
        Pull(s, radius * std::cos(theta + offset), 0.92f * radius * std::sin(theta + offset) + ring.offset, point,
             outward);
        // A segment is reported only when both of its ends are drawn and lie in the same piece, so
        // cuts and piece borders both break the line. Sample 0 never reports a segment.
        if (i > 0 && open && prevOpen && piece == prevPiece) {
            float thick = 0.55f;
            for (const Harm& h : ring.thickness) thick += h.amplitude * std::sin(theta * h.n + h.phase + P * h.speed);
            // Example: at p = 0 with strength 1, thick 0.55, widthFactor 1 and w = 0, the width is
            // 9 * 0.55 = 4.95; the floor is 0.3.
            float width =
                std::max(0.3f, ring.strength * (8.0f * (1.0f - p) + 1.0f) * thick * widthFactor * (1.0f - 0.5f * w));
            report(prev, point, width);
        }
        prev = point;
        prevOpen = open;
        prevPiece = piece;
    }
}

void DrawShock(SceneState& s, const Ring& ring, float p) {
    float q = 1.0f - p;
    float w = s.pullDraw;
    // Alpha fades as q^1.3; the light style weakens the halo to 35 % and drops the edge lines.
    float alpha = (1.0f + 0.5f * w) * std::pow(q, 1.3f) * ring.strength * s.wy;
    float halo = s.light ? 0.17f * 0.35f * alpha : 0.17f * alpha;
    float edge = s.light ? 0.0f : 2.4f * q + 0.6f;
    // W follows RingPath's width formula without its thickness and width-factor terms, for the
    // halo strokes.
    float W = (8.0f * q + 1.0f) * ring.strength * (1.0f - 0.5f * w) * 0.6f;

    std::vector<Pt> line;
    line.reserve(200);
    RingPath(s, ring, p, 0, [&](Pt a, Pt b, float) {
        // Segments that share an endpoint chain into one run; when a segment starts elsewhere, a
        // NaN point separates the runs, and the next check adds the start point only when it isn't
        // already the last point.
        if (!line.empty() && (line.back().x != a.x || line.back().y != a.y)) line.push_back({kNaN, kNaN});
        if (line.empty() || line.back().x != a.x || line.back().y != a.y) line.push_back(a);
        line.push_back(b);
    });
    int count = static_cast<int>(line.size());
    if (count >= 2) {
        // The 0.004 threshold, used throughout, skips passes that would be nearly invisible.
        if (0.5f * halo > 0.004f)
            s.canvas->Stroke(s.frame, line.data(), count, 5.0f * W + 3.0f, s.primary, 0.5f * halo);
        if (halo > 0.004f) s.canvas->Stroke(s.frame, line.data(), count, 2.4f * W + 3.0f, s.primary, halo);
    }
    // The edge lines run at -edge and +edge from the core, and edge shrinks from 3.0 to 0.6 as p
    // goes from 0 to 1.
    if (edge > 0 && 0.55f * alpha > 0.004f) {
        RingPath(s, ring, p, -edge, [&](Pt a, Pt b, float width) {
            s.canvas->Line(s.frame, a, b, 0.7f * width, s.secondary, 0.55f * alpha);
        });
        Col mixed = Mix(s.primary, s.secondary, 0.3f);
        RingPath(s, ring, p, edge,
                 [&](Pt a, Pt b, float width) { s.canvas->Line(s.frame, a, b, 0.7f * width, mixed, 0.55f * alpha); });
    }
    // Core pass: a primary line at the path width and, in the dark style only, a thin white
    // highlight at a quarter of that width.
    RingPath(s, ring, p, 0, [&](Pt a, Pt b, float width) {
        if (0.9f * alpha > 0.004f) s.canvas->Line(s.frame, a, b, width, s.primary, 0.9f * alpha);
        if (!s.light && 0.7f * alpha > 0.004f) {
            s.canvas->Line(s.frame, a, b, std::max(0.3f, 0.25f * width), kWhite, 0.7f * alpha);
        }
    });
}

void DrawWave(SceneState& s, const Ring& ring, float p) {
    float q = 1.0f - p;
    float w = s.pullDraw;
    // Without an impact, P is held at 0, which freezes every sway, wave and spin.
    float P = s.impactOn ? s.P : 0.0f;
    float A = 1.0f - std::pow(q, 2.2f);
    // R grows from 10*wx to (215*strength + 10)*wx as A eases from 0 to 1.
    float R = (215.0f * A * ring.strength + 10.0f) * s.wx;
    float f = std::pow(q, 1.2f);
    float L = s.wy * (1.0f + 0.5f * w) * f * ring.strength;
    float B = (14.0f * q + 2.5f) * ring.strength * (1.0f - 0.5f * w);
    float h = s.light ? 0.07f * L : 0.2f * L;
    float c = s.light ? 0.0f : 2.2f * q + 0.6f;
    // Arcs start at 60 % of their span and reach their full span at p = 1.
    float spanScale = 0.4f * A + 0.6f;

    Pt outer[25], inner[25], middle[25], lower[25], upper[25];
    for (const Arc& arc : ring.arcs) {
        // arc.radius shifts each arc by up to ±6 % of R, and a slow sway adds up to ±10 %.
        float Rh = (arc.radius + 1.0f) * R * (1.0f + 0.1f * std::sin(0.6f * arc.swaySpeed * P + 1.7f * arc.swayPhase));
        float span = spanScale * arc.span * (1.0f + 0.45f * std::sin(P * arc.swaySpeed + arc.swayPhase));
        float rotation = s.impactOn ? 0.5f * arc.spinAcc * P * P + P * arc.spinSpeed : 0.0f;
        // The span is centred on the arc's start angle after spin and twist.
        float start = A * ring.twist * arc.twistSign + rotation + arc.start - span / 2;
        float breath = arc.breath * std::sin(0.8f * arc.swaySpeed * P + arc.swayPhase);
        float thickness = 1.0f + 0.55f * std::sin(1.3f * arc.swaySpeed * P + 0.5f * arc.swayPhase);
        for (int i = 0; i <= 24; ++i) {
            float fi = static_cast<float>(i) / 24.0f;
            // In floats sin(pi) is a hair below zero; its root and power would be NaN and blank the band.
            float sn = std::max(0.0f, std::sin(fi * kPi));
            float theta = start + span * fi;
            // sn is 0 at both ends and 1 in the middle, so the band tapers to zero width at its
            // tips.
            float wp = B * arc.width * thickness * std::pow(sn, 0.8f);
            float wave = std::sin(kPi * arc.waveCount * fi + P * arc.waveSpeed + arc.wavePhase) * arc.waveAmp;
            // The wave and breath terms are scaled by sqrt(sn) and sn, so both tips sit exactly on
            // Rh.
            float rr = Rh * (std::sqrt(sn) * wave + 1.0f + breath * sn);
            auto at = [&](float r) {
                Pt pos, out;
                Pull(s, r * std::cos(theta), 0.92f * r * std::sin(theta) + ring.offset, pos, out);
                return pos;
            };
            outer[i] = at(rr);
            inner[i] = at(rr - wp);
            // middle is the band's centreline, used for the glow strokes below.
            middle[i] = at(rr - 0.5f * wp);
            // lower and upper are filled only when c > 0, the same condition under which they are
            // stroked.
            if (c > 0) {
                lower[i] = at(rr - c);
                upper[i] = at(rr + c);
            }
        }
        if (0.5f * h > 0.004f)
            s.canvas->Stroke(s.frame, middle, 25, 2.25f * B * arc.width + 3.0f, s.secondary, 0.5f * h);
        if (h > 0.004f) s.canvas->Stroke(s.frame, middle, 25, 1.1f * B * arc.width + 3.0f, s.secondary, h);
        if (c > 0 && 0.55f * L > 0.004f) {
            s.canvas->Stroke(s.frame, lower, 25, 1, s.secondary, 0.55f * L);
            s.canvas->Stroke(s.frame, upper, 25, 1, Mix(s.primary, s.secondary, 0.3f), 0.55f * L);
        }
        if (0.95f * L > 0.004f) {
            Pt band[50];
            for (int i = 0; i < 25; ++i) band[i] = outer[i];
            // The outer edge forward, then the inner edge reversed, make one closed outline of 50
            // points.
            for (int i = 0; i < 25; ++i) band[25 + i] = inner[24 - i];
            s.canvas->Fill(s.frame, band, 50, Mix(s.primary, s.secondary, 0.45f), 0.95f * L);
        }
        if (!s.light && 0.85f * L > 0.004f) {
            s.canvas->Stroke(s.frame, outer, 25, std::max(0.5f, 0.18f * B), kWhite, 0.85f * L);
        }
    }
}

}  // namespace

void MakeShockRings(SceneState& s) {
    // Three or four shock rings per impact.
    int count = static_cast<int>(Draw() * 2.0f + 3.0f);
    for (int k = 0; k < count; ++k) {
        Ring r{};
        r.kind = 0;
        float fk = static_cast<float>(k);
        // Ring k starts k times 0.06..0.13 s after the first, and each later ring is 0.18 weaker.
        r.age = -fk * (Draw() * 0.07f + 0.06f);
        r.strength = 1.0f - 0.18f * fk + 0.1f * Draw();
        for (int n = 2; n <= 8; ++n) {
            Harm h{};
            h.n = static_cast<float>(n);
            h.amplitude = (Draw() - 0.5f) * 1.1f / h.n;
            h.phase = Draw() * kTwoPi;
            h.speed = (Draw() - 0.5f) * 4.0f;
            r.harmonics.push_back(h);
        }
        r.twist = (Draw() - 0.5f) * 0.8f;
        r.life = Draw() * 0.35f + 1.1f;
        r.offset = (Draw() - 0.5f) * 14.0f;
        // Two to four cuts, with one piece per cut, which is the count RingPath's piece index
        // assumes.
        int m = static_cast<int>(Draw() * 3.0f + 2.0f);
        for (int i = 0; i < m; ++i) {
            Cut c{};
            c.angle = Draw() * kTwoPi;
            c.halfWidth = Draw() * 0.45f + 0.15f;
            c.speed = Draw() * 5.0f + 2.0f;
            c.phase = Draw() * kTwoPi;
            c.depth = Draw() * 0.4f + 0.3f;
            r.cuts.push_back(c);
        }
        // RingPath's early-break counting needs the cuts in ascending angle.
        std::stable_sort(r.cuts.begin(), r.cuts.end(), [](const Cut& a, const Cut& b) { return a.angle < b.angle; });
        for (int i = 0; i < m; ++i) {
            Piece pc{};
            float sign = Sign(Draw());
            pc.spinSpeed = sign * (Draw() + 0.2f);
            pc.spinAcc = sign * (Draw() * 3.5f + 1.5f);
            pc.breathAmp = Draw() * 0.12f + 0.06f;
            pc.breathSpeed = Draw() * 7.0f + 3.0f;
            pc.breathPhase = Draw() * kTwoPi;
            for (int k2 = 0; k2 < 3; ++k2) {
                // Radial ripples: frequency 4..13, amplitude 0.018..0.048.
                Ripple(10, 4, 9, 5, 0.03f, 0.018f, pc.radFreq[k2], pc.radSpeed[k2], pc.radAmp[k2], pc.radPhase[k2]);
            }
            for (int k2 = 0; k2 < 2; ++k2) {
                // Width ripples: frequency 3..9, amplitude 0.25..0.55.
                Ripple(7, 3, 8, 4, 0.3f, 0.25f, pc.widFreq[k2], pc.widSpeed[k2], pc.widAmp[k2], pc.widPhase[k2]);
            }
            // Angular wobble: frequency 2..5, amplitude 0.04..0.10 radians.
            Ripple(4, 2, 6, 3, 0.06f, 0.04f, pc.angFreq, pc.angSpeed, pc.angAmp, pc.angPhase);
            r.pieces.push_back(pc);
        }
        for (int n = 1; n <= 5; ++n) {
            Harm h{};
            h.n = static_cast<float>(n);
            h.amplitude = Draw() * 0.5f;
            h.phase = Draw() * kTwoPi;
            h.speed = (Draw() - 0.5f) * 6.0f;
            r.thickness.push_back(h);
        }
        // RingPath reads this ring-level spin only when the ring has no pieces.
        RingSpin(r);
        s.rings.push_back(std::move(r));
    }
}

void MakeWaveRings(SceneState& s) {
    // Two or three wave rings.
    int count = static_cast<int>(Draw() * 2.0f + 2.0f);
    for (int j = 0; j < count; ++j) {
        Ring r{};
        r.kind = 1;
        float fj = static_cast<float>(j);
        // The first ring's age is slightly positive, so it is drawn from the first frame that
        // steps it.
        r.age = 0.02f - fj * (Draw() * 0.06f + 0.08f);
        r.strength = 1.05f - 0.15f * fj + 0.1f * Draw();
        r.twist = (Draw() - 0.5f) * 1.4f;
        r.life = Draw() * 0.3f + 0.8f;
        r.offset = (Draw() - 0.5f) * 10.0f;
        // Five to eight arcs.
        int m = static_cast<int>(Draw() * 4.0f + 5.0f);
        float angle = Draw() * kTwoPi;
        for (int i = 0; i < m; ++i) {
            Arc a{};
            // Each arc moves on by 0.7..1.3 times an even share of a full turn, so arcs spread
            // around the ring with jitter and can overlap or leave a gap.
            angle += (0.7f + 0.6f * Draw()) * kTwoPi / static_cast<float>(m);
            a.start = angle;
            a.span = 0.4f + 0.6f * Draw();
            a.radius = (Draw() - 0.5f) * 0.12f;
            a.width = 0.8f + 0.8f * Draw();
            a.twistSign = Draw() < 0.5f ? 1.0f : -1.0f;
            a.swaySpeed = 3.0f + 6.0f * Draw();
            a.swayPhase = Draw() * kTwoPi;
            a.breath = 0.06f + 0.1f * Draw();
            a.waveCount = 2.0f + 3.0f * Draw();
            float sign = Draw() < 0.5f ? 1.0f : -1.0f;
            a.waveSpeed = sign * (5.0f + 8.0f * Draw());
            a.waveAmp = 0.02f + 0.03f * Draw();
            a.wavePhase = Draw() * kTwoPi;
            float spin = Sign(Draw());
            a.spinSpeed = spin * (Draw() + 0.2f);
            a.spinAcc = spin * (Draw() * 3.5f + 1.5f);
            r.arcs.push_back(a);
        }
        RingSpin(r);
        s.rings.push_back(std::move(r));
    }
}

void DrawRings(SceneState& s) {
    // out indexes the next kept slot; rings that stay are moved down over dropped ones, and the
    // vector is cut to out at the end.
    size_t out = 0;
    for (size_t i = 0; i < s.rings.size(); ++i) {
        Ring& ring = s.rings[i];
        ring.age += s.step;
        if (ring.age < 0) {
            // A still-delayed ring is thrown away if it reaches this point during the flash
            // window, and kept undrawn otherwise.
            if (!s.FlashWindow()) {
                if (out != i) s.rings[out] = std::move(ring);
                ++out;
            }
            continue;
        }
        float p = ring.age / ring.life;
        // A ring whose age has reached its life is left behind, so the final resize drops it.
        if (p >= 1) continue;
        // The out != i guard avoids moving a ring onto itself.
        if (out != i) s.rings[out] = std::move(ring);
        Ring& kept = s.rings[out++];
        if (kept.kind == 0) {
            DrawShock(s, kept, p);
        } else {
            DrawWave(s, kept, p);
        }
    }
    s.rings.resize(out);
}

}  // namespace snapfx
