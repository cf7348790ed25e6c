#include "render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "bitmap.h"
#include "detmath.h"

namespace backdrop {
namespace {

// ---------------------------------------------------------------------------------------------
// Small vector helpers

struct V2 {
    double x = 0.0;
    double y = 0.0;
};
struct V3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

V2 operator+(V2 a, V2 b) {
    return {a.x + b.x, a.y + b.y};
}
V2 operator-(V2 a, V2 b) {
    return {a.x - b.x, a.y - b.y};
}
V2 operator*(V2 a, double s) {
    return {a.x * s, a.y * s};
}
double dot(V2 a, V2 b) {
    return a.x * b.x + a.y * b.y;
}

V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
V3 operator*(V3 a, V3 b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 normalize(V3 a) {
    const double len = dm::sqrt(dot(a, a));
    return len > 0.0 ? a * (1.0 / len) : V3{0.0, 0.0, 1.0};
}

double clamp01(double x) {
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}
double mix(double a, double b, double t) {
    return a + (b - a) * t;
}
V3 mix(V3 a, V3 b, double t) {
    return a + (b - a) * t;
}
double smoothstep(double e0, double e1, double x) {
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0 - 2.0 * t);
}

// A small integer hash, for per-scale variation that does not depend on anything but the scale.
std::uint32_t hash2(std::int64_t i, std::int64_t j) {
    std::uint32_t h =
        static_cast<std::uint32_t>(i) * 0x9E3779B1U ^ static_cast<std::uint32_t>(j) * 0x85EBCA77U;
    h ^= h >> 15U;
    h *= 0x2C1B3C6DU;
    h ^= h >> 12U;
    h *= 0x297A2D39U;
    h ^= h >> 15U;
    return h;
}

// ---------------------------------------------------------------------------------------------
// Lighting. Image axes: x right, y down, z towards the viewer.

const V3 key_light = normalize({-0.50, -0.62, 0.62});  // upper left, in front
const V3 fill_light = normalize({0.65, 0.55, 0.35});   // low on the right: a warm rim
const V3 highlight_tint{1.0, 0.80, 0.50};

// A polished metal seen in a dark studio: an overhead glow, a large soft box up and to the left
// with a hot centre, a dark horizon and a dim warm floor. `f0` is the metal's reflectance.
V3 shade_metal(V3 n, V3 f0, double occlusion, double gloss) {
    const double nz = n.z;
    const V3 r{2.0 * nz * n.x, 2.0 * nz * n.y, 2.0 * nz * nz - 1.0};  // view vector reflected
    const double rk = dot(r, key_light);
    const double soft_box = smoothstep(0.66, 0.94, rk);
    const double hot = dm::powi(std::max(0.0, rk), 64);
    const double e = r.z;
    const double overhead = 0.03 + 0.30 * smoothstep(0.05, 0.95, e);
    const double floor_bounce = 0.12 * smoothstep(-0.05, -0.85, e);
    const double rim = 0.60 * dm::powi(std::max(0.0, dot(r, fill_light)), 6);
    const double diffuse = 0.18 * std::max(0.0, dot(n, key_light));
    const double broad = diffuse + overhead + floor_bounce + 1.7 * soft_box * gloss + rim;
    V3 c = f0 * broad + highlight_tint * (2.4 * hot * gloss);
    return c * occlusion;
}

// Linear light to display value: a soft shoulder so that highlights go pale instead of clipping.
double tone(double x) {
    return 1.0 - dm::exp(-1.35 * x);
}

// ---------------------------------------------------------------------------------------------
// The ring: the serpent's centre line is an ellipse. Positions on the picture are described by
// the nearest point of that line (its angle and the distance along the body from the snout) and
// the signed distance from it, positive outwards.

constexpr double centre_x = 320.0;
constexpr double centre_y = 246.0;
constexpr double radius_x = 262.0;
constexpr double radius_y = 186.0;
constexpr double snout_angle =
    1.30;  // radians, counter-clockwise from the right; the head faces clockwise

class Ring {
public:
    Ring() {
        arc_[0] = 0.0;
        const double step = 2.0 * dm::pi / steps;
        for (int i = 0; i < steps; ++i) {
            const double a = i * step;
            // Simpson's rule over each step
            arc_[i + 1] =
                arc_[i] + step / 6.0 * (speed(a) + 4.0 * speed(a + step / 2.0) + speed(a + step));
        }
        snout_arc_ = arc_at(snout_angle);
    }

    double perimeter() const { return arc_[steps]; }

    struct Place {
        double sigma;  // distance along the centre line from the snout back towards the tail, [0,
                       // perimeter)
        double d;      // signed distance from the centre line, outwards positive
        V2 forward;    // unit, along the line towards the head (clockwise on screen)
        V2 outward;    // unit, away from the ring's centre
    };

    Place locate(double px, double py) const {
        const double qx = px - centre_x;
        const double qy = centre_y - py;  // y up for the ellipse's own parameter
        double t = dm::atan2(qy * radius_x, qx * radius_y);
        // Newton steps towards the nearest point of the ellipse.
        for (int i = 0; i < 3; ++i) {
            const dm::SinCos sc = dm::sincos(t);
            const double ex = radius_x * sc.c;
            const double ey = radius_y * sc.s;
            const double dx = -radius_x * sc.s;
            const double dy = radius_y * sc.c;
            const double wx = qx - ex;
            const double wy = qy - ey;
            const double f1 = -(wx * dx + wy * dy);
            const double f2 = dx * dx + dy * dy + (wx * ex + wy * ey);
            t -= f1 / f2;
        }
        const dm::SinCos sc = dm::sincos(t);
        const double nx0 = radius_y * sc.c;
        const double ny0 = radius_x * sc.s;
        const double nlen = dm::sqrt(nx0 * nx0 + ny0 * ny0);
        const double nx = nx0 / nlen;
        const double ny = ny0 / nlen;
        Place p;
        p.d = (qx - radius_x * sc.c) * nx + (qy - radius_y * sc.s) * ny;
        p.outward = V2{nx, -ny};
        // counter-clockwise tangent is (-ny, nx) in y-up axes; forward is clockwise
        p.forward = V2{ny, nx};
        double turn = t - 2.0 * dm::pi * std::floor(t / (2.0 * dm::pi));
        double s = arc_at(turn) - snout_arc_;
        if (s < 0.0) s += perimeter();
        p.sigma = s;
        return p;
    }

private:
    static constexpr int steps = 4096;

    static double speed(double a) {
        const dm::SinCos sc = dm::sincos(a);
        return dm::sqrt(radius_x * radius_x * sc.s * sc.s + radius_y * radius_y * sc.c * sc.c);
    }

    double arc_at(double a) const {
        const double pos = a / (2.0 * dm::pi) * steps;
        int i = static_cast<int>(std::floor(pos));
        i = std::clamp(i, 0, steps - 1);
        const double f = pos - i;
        return arc_[i] + (arc_[i + 1] - arc_[i]) * f;
    }

    std::array<double, steps + 1> arc_{};
    double snout_arc_ = 0.0;
};

// ---------------------------------------------------------------------------------------------
// The body: a round tube along the centre line, from just under the head (sigma a little less
// than the head's length) all the way round and on past the snout into the mouth, thinning to a
// point over its last part.

constexpr double head_length = 128.0;  // snout tip to the back of the skull, along the centre line
constexpr double tail_reach = 88.0;    // how far the tail goes on past the snout, inside the mouth
constexpr double body_start = head_length - 20.0;
constexpr double neck_radius = 23.0;
constexpr double body_radius_max = 32.0;
constexpr double taper_start = 560.0;
constexpr double scale_rows = 9.0;    // rows of scales across the visible half of the body
constexpr double scale_pitch = 0.62;  // along-body scale spacing, in body radii

class Body {
public:
    explicit Body(double perimeter) : tip_(perimeter + tail_reach) {
        const int n = static_cast<int>((tip_ - body_start) / step) + 2;
        radius_.resize(static_cast<std::size_t>(n));
        along_.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            radius_[static_cast<std::size_t>(i)] = raw_radius(body_start + i * step);
        // Scale coordinate: counts scale lengths from the tail tip towards the head, so that scales
        // shrink with the body.
        along_[static_cast<std::size_t>(n - 1)] = 0.0;
        for (int i = n - 2; i >= 0; --i) {
            const double r = std::max(1.5, 0.5 * (radius_[static_cast<std::size_t>(i)] +
                                                  radius_[static_cast<std::size_t>(i + 1)]));
            along_[static_cast<std::size_t>(i)] =
                along_[static_cast<std::size_t>(i + 1)] + step / (scale_pitch * r);
        }
    }

    double tip() const { return tip_; }
    double radius(double sigma) const { return lookup(radius_, sigma); }
    double along(double sigma) const { return lookup(along_, sigma); }

private:
    static constexpr double step = 0.25;

    double raw_radius(double sigma) const {
        double r = neck_radius + (body_radius_max - neck_radius) *
                                     smoothstep(head_length - 30.0, head_length + 170.0, sigma);
        if (sigma > taper_start) {
            const double t = clamp01((sigma - taper_start) / (tip_ - taper_start));
            r *= dm::sqrt(std::max(0.0, 1.0 - dm::pow(t, 1.25)));
        }
        return r;
    }

    double lookup(const std::vector<double>& table, double sigma) const {
        const double pos = (sigma - body_start) / step;
        if (pos <= 0.0) return table.front();
        const auto i = static_cast<std::size_t>(pos);
        if (i + 1 >= table.size()) return table.back();
        const double f = pos - static_cast<double>(i);
        return table[i] + (table[i + 1] - table[i]) * f;
    }

    double tip_;
    std::vector<double> radius_;
    std::vector<double> along_;
};

// Overlapping scales on a staggered lattice in scale coordinates (a towards the head, b across).
// Each scale is fixed at its front and lies over the front of the scale behind it, so what shows
// of each is its rounded rear edge. Returns the visible scale's height (0 at its rim, 1 at the
// top), the gradient of that height, how much it is shadowed by the rim of the scale on top of
// it, and an id for per-scale variation.
struct ScaleHit {
    double height = 0.0;
    double grad_a = 0.0;
    double grad_b = 0.0;
    double shadow = 1.0;
    std::uint32_t id = 0;
    double centre_a = 0.0;  // where the visible scale sits on the lattice
    double centre_b = 0.0;
};

ScaleHit scale_at(double a, double b, double len, double wid, double back) {
    const int j0 = static_cast<int>(std::floor(b + 0.5));
    double best_ca = -1e300;
    double best_da = 0.0;
    double best_db = 0.0;
    double best_dist = 2.0;
    std::int64_t best_i = 0;
    int best_j = 0;
    struct Candidate {
        double ca;
        double dist;
    };
    std::array<Candidate, 16> cands{};
    int count = 0;
    for (int j = j0 - 1; j <= j0 + 1; ++j) {
        const double offset = (j & 1) != 0 ? 0.5 : 0.0;
        const auto i0 = static_cast<std::int64_t>(std::floor(a - offset));
        for (std::int64_t i = i0 - 1; i <= i0 + 2; ++i) {
            const double ca = static_cast<double>(i) + offset;
            const double da = (a - ca + back) / len;
            const double db = (b - j) / wid;
            const double dist = da * da + db * db;
            cands[static_cast<std::size_t>(count++)] = Candidate{ca, dist};
            if (dist < 1.0 && (ca > best_ca || (ca == best_ca && dist < best_dist))) {
                best_ca = ca;
                best_da = da;
                best_db = db;
                best_dist = dist;
                best_i = i;
                best_j = j;
            }
        }
    }
    ScaleHit hit;
    if (best_dist >= 1.0) return hit;
    // A polished plate: nearly flat on top, turning down steeply at the rim.
    hit.height = 1.0 - best_dist * best_dist;
    hit.grad_a = -4.0 * best_dist * best_da / len;
    hit.grad_b = -4.0 * best_dist * best_db / wid;
    hit.id = hash2(best_i, best_j);
    hit.centre_a = best_ca;
    hit.centre_b = best_j;
    double nearest_rim = 1e9;
    for (int k = 0; k < count; ++k) {
        if (cands[static_cast<std::size_t>(k)].ca > best_ca)
            nearest_rim = std::min(nearest_rim, cands[static_cast<std::size_t>(k)].dist - 1.0);
    }
    hit.shadow = mix(0.35, 1.0, smoothstep(0.0, 0.45, nearest_rim));
    return hit;
}

const V3 gold{1.00, 0.45, 0.07};
const V3 deep_orange{0.86, 0.18, 0.012};

struct Shaded {
    V3 colour;
    double alpha = 0.0;
};

// The body's surface at a point `d` across it where the radius is `r`.
Shaded shade_body(const Body& body, const Ring::Place& at, double sigma, double filter) {
    const double r = body.radius(sigma);
    Shaded out;
    out.alpha = clamp01((r - std::fabs(at.d)) / filter + 0.5);
    if (out.alpha <= 0.0 || r <= 0.0) {
        out.alpha = 0.0;
        return out;
    }
    const double u = std::clamp(at.d / r, -0.999, 0.999);
    const double phi = dm::asin(u);
    const double cphi = dm::sqrt(1.0 - u * u);
    const V3 outward{at.outward.x, at.outward.y, 0.0};
    const V3 forward{at.forward.x, at.forward.y, 0.0};
    V3 n = outward * u + V3{0.0, 0.0, cphi};
    const V3 around = outward * cphi - V3{0.0, 0.0, u};

    const double a = body.along(sigma);
    const double b = phi / (dm::pi / scale_rows);
    const ScaleHit s = scale_at(a, b, 0.78, 0.80, 0.28);
    // Scales too small to resolve fade out rather than shimmer.
    const double detail = smoothstep(1.2, 3.5, r * dm::pi / scale_rows);
    const double relief = 0.30 * detail;
    const double ga = relief * s.grad_a / scale_pitch;
    const double gb = relief * s.grad_b * scale_rows / dm::pi;
    n = normalize(n - forward * ga - around * gb);

    const double tint = 0.92 + 0.12 * ((s.id & 0xFFFU) / 4095.0);
    V3 f0 = mix(gold, deep_orange, dm::pow(std::fabs(u), 1.6)) * tint;
    // A chain of copper diamonds down the spine.
    const double period = 7.0;
    const double phase = s.centre_a - period * std::floor(s.centre_a / period);
    const double diamond = std::fabs(phase - period / 2.0) / 2.6 + std::fabs(s.centre_b) / 1.6;
    if (diamond < 1.0) f0 = mix(f0, f0 * V3{0.78, 0.50, 0.40}, detail);
    // The flanks turn under towards the ground and get less light.
    const double underside = mix(0.32, 1.0, smoothstep(-0.05, 0.8, cphi));
    const double crevice = mix(1.0, s.shadow, detail) *
                           mix(0.72, 1.0, mix(1.0, smoothstep(0.0, 0.35, s.height), detail));
    out.colour = shade_metal(n, f0, underside * crevice, 1.0);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The head, seen from the side: an upper part (skull and upper jaw, with the eye) and a lower jaw,
// both open around the tail. Coordinates: u forward from the back of the jaws along the centre
// line, v outwards from it, so that the head bends with the ring and the tail runs through the
// middle of the mouth.

struct Knot {
    double u;
    double v;
    bool sharp;
};

// A closed outline through the knots: a Catmull-Rom curve, with corners at sharp knots.
std::vector<V2> outline(std::span<const Knot> knots, int per_span) {
    std::vector<V2> pts;
    const auto n = static_cast<int>(knots.size());
    auto at = [&](int i) { return knots[static_cast<std::size_t>((i % n + n) % n)]; };
    for (int i = 0; i < n; ++i) {
        const Knot k0 = at(i - 1);
        const Knot k1 = at(i);
        const Knot k2 = at(i + 1);
        const Knot k3 = at(i + 2);
        const V2 p0{k0.u, k0.v};
        const V2 p1{k1.u, k1.v};
        const V2 p2{k2.u, k2.v};
        const V2 p3{k3.u, k3.v};
        const V2 m1 = k1.sharp ? (p2 - p1) * 0.5 : (p2 - p0) * 0.5;
        const V2 m2 = k2.sharp ? (p2 - p1) * 0.5 : (p3 - p1) * 0.5;
        for (int s = 0; s < per_span; ++s) {
            const double t = static_cast<double>(s) / per_span;
            const double t2 = t * t;
            const double t3 = t2 * t;
            const double h00 = 2.0 * t3 - 3.0 * t2 + 1.0;
            const double h10 = t3 - 2.0 * t2 + t;
            const double h01 = -2.0 * t3 + 3.0 * t2;
            const double h11 = t3 - t2;
            pts.push_back(p1 * h00 + m1 * h10 + p2 * h01 + m2 * h11);
        }
    }
    return pts;
}

// Signed distance to a closed polygon, negative inside.
double polygon_distance(const std::vector<V2>& poly, V2 p) {
    double best = 1e300;
    bool inside = false;
    const std::size_t n = poly.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const V2 a = poly[j];
        const V2 b = poly[i];
        const V2 e = b - a;
        const V2 w = p - a;
        const double t = clamp01(dot(w, e) / dot(e, e));
        const V2 q = w - e * t;
        best = std::min(best, dot(q, q));
        const bool c1 = p.y >= a.y;
        const bool c2 = p.y < b.y;
        const bool c3 = e.x * w.y > e.y * w.x;
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) inside = !inside;
    }
    const double d = dm::sqrt(best);
    return inside ? -d : d;
}

// Distance to an open polyline.
double polyline_distance(const std::vector<V2>& line, V2 p) {
    double best = 1e300;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const V2 e = line[i] - line[i - 1];
        const V2 w = p - line[i - 1];
        const double t = clamp01(dot(w, e) / dot(e, e));
        const V2 q = w - e * t;
        best = std::min(best, dot(q, q));
    }
    return dm::sqrt(best);
}

// Outlines in head coordinates (pixels). The tail enters the mouth with a radius of about 11, so
// the lips sit just outside v = +-11 at the front and meet at the corner of the mouth.
constexpr std::array<Knot, 30> upper_knots{{
    // back of the skull over the neck, then down the cheek, which hides the jaw's hinge
    {-10.0, 26.0, false},
    {-15.5, 17.0, false},
    {-18.0, 4.0, false},
    {-17.0, -9.0, false},
    {-12.0, -20.0, false},
    {-3.0, -27.5, false},
    {8.0, -30.5, false},
    {17.0, -28.5, false},
    {23.0, -21.0, false},
    {25.5, -11.0, false},
    {25.5, -3.0, false},
    // corner of the mouth, upper lip, snout
    {27.0, 1.5, true},
    {38.0, 6.0, false},
    {54.0, 10.0, false},
    {74.0, 12.3, false},
    {96.0, 13.0, false},
    {114.0, 13.0, false},
    {125.0, 12.8, true},
    {129.5, 16.0, false},
    {128.5, 21.5, false},
    {122.0, 27.5, false},
    {108.0, 33.5, false},
    {92.0, 39.0, false},
    {80.0, 41.5, false},
    {66.0, 41.0, false},
    {48.0, 40.5, false},
    {30.0, 39.5, false},
    {14.0, 36.0, false},
    {2.0, 31.0, false},
    {-5.0, 28.0, false},
}};

// The lower jaw; its back end lies under the cheek.
constexpr std::array<Knot, 16> lower_knots{{
    {20.0, -2.5, false},
    {36.0, -6.0, false},
    {54.0, -9.5, false},
    {76.0, -12.0, false},
    {98.0, -12.8, false},
    {116.0, -12.8, false},
    {123.0, -12.4, true},
    {123.0, -17.0, false},
    {114.0, -22.5, false},
    {94.0, -27.0, false},
    {70.0, -30.0, false},
    {46.0, -31.5, false},
    {26.0, -31.5, false},
    {12.0, -29.0, false},
    {8.0, -18.0, false},
    {11.0, -7.0, false},
}};

// The opening between the lips, drawn dark behind the tail.
constexpr std::array<Knot, 10> mouth_knots{{
    {24.0, 0.5, true},
    {40.0, 8.0, false},
    {70.0, 13.5, false},
    {100.0, 14.5, false},
    {126.0, 14.0, true},
    {124.0, -14.0, true},
    {100.0, -14.5, false},
    {70.0, -13.5, false},
    {40.0, -8.0, false},
    {28.0, -3.0, false},
}};

constexpr V2 eye_centre{84.0, 29.5};
constexpr double eye_radius = 7.6;
constexpr V2 nostril_centre{118.5, 21.5};

// Teeth hang from the lips over the tail: position along the lip, length, and which jaw.
struct Tooth {
    double u;
    double v;       // root, on the lip
    double length;  // towards the tail
    double width;
    double lean;  // the tip points back towards the throat by this much
    bool upper;
};
constexpr std::array<Tooth, 9> teeth{{
    {117.0, 12.8, 15.0, 8.0, 5.0, true},  // the fang, sunk into the tail
    {104.0, 13.0, 7.5, 6.0, 2.4, true},
    {91.0, 12.9, 7.0, 5.8, 2.2, true},
    {78.0, 12.5, 6.5, 5.6, 2.0, true},
    {65.0, 11.3, 6.0, 5.2, 1.8, true},
    {110.0, -12.8, 7.5, 6.0, 2.4, false},
    {97.0, -12.8, 7.0, 5.8, 2.2, false},
    {84.0, -12.4, 6.5, 5.6, 2.0, false},
    {71.0, -11.6, 6.0, 5.2, 1.8, false},
}};

// Signed distance to a triangle, negative inside.
double triangle_distance(V2 p, V2 a, V2 b, V2 c) {
    const V2 e0 = b - a;
    const V2 e1 = c - b;
    const V2 e2 = a - c;
    const V2 w0 = p - a;
    const V2 w1 = p - b;
    const V2 w2 = p - c;
    const V2 q0 = w0 - e0 * clamp01(dot(w0, e0) / dot(e0, e0));
    const V2 q1 = w1 - e1 * clamp01(dot(w1, e1) / dot(e1, e1));
    const V2 q2 = w2 - e2 * clamp01(dot(w2, e2) / dot(e2, e2));
    const double s = e0.x * e2.y - e0.y * e2.x > 0.0 ? 1.0 : -1.0;
    const double d = std::min({dot(q0, q0), dot(q1, q1), dot(q2, q2)});
    const double c0 = s * (w0.x * e0.y - w0.y * e0.x);
    const double c1 = s * (w1.x * e1.y - w1.y * e1.x);
    const double c2 = s * (w2.x * e2.y - w2.y * e2.x);
    const double inside = std::min({c0, c1, c2});
    return inside > 0.0 ? -dm::sqrt(d) : dm::sqrt(d);
}

// A value per grid cell over the head's box, sampled bilinearly.
class Field {
public:
    static constexpr double u0 = -24.0;
    static constexpr double u1 = 140.0;
    static constexpr double v0 = -42.0;
    static constexpr double v1 = 50.0;
    static constexpr double cell = 0.25;
    static constexpr int cols = static_cast<int>((u1 - u0) / cell) + 1;
    static constexpr int rows = static_cast<int>((v1 - v0) / cell) + 1;

    Field() : values_(static_cast<std::size_t>(cols) * rows, 0.0) {}

    static V2 point(int x, int y) { return V2{u0 + x * cell, v0 + y * cell}; }
    static bool contains(V2 p) {
        return p.x > u0 + 2.0 && p.x < u1 - 2.0 && p.y > v0 + 2.0 && p.y < v1 - 2.0;
    }

    double& at(int x, int y) {
        return values_[static_cast<std::size_t>(y) * cols + static_cast<std::size_t>(x)];
    }
    double at(int x, int y) const {
        return values_[static_cast<std::size_t>(y) * cols + static_cast<std::size_t>(x)];
    }

    double sample(V2 p) const {
        const double fx = std::clamp((p.x - u0) / cell, 0.0, cols - 1.001);
        const double fy = std::clamp((p.y - v0) / cell, 0.0, rows - 1.001);
        const int x = static_cast<int>(fx);
        const int y = static_cast<int>(fy);
        const double tx = fx - x;
        const double ty = fy - y;
        const double a = at(x, y) + (at(x + 1, y) - at(x, y)) * tx;
        const double b = at(x, y + 1) + (at(x + 1, y + 1) - at(x, y + 1)) * tx;
        return a + (b - a) * ty;
    }

    V2 gradient(V2 p) const {
        const double e = cell;
        return V2{(sample(p + V2{e, 0.0}) - sample(p - V2{e, 0.0})) / (2.0 * e),
                  (sample(p + V2{0.0, e}) - sample(p - V2{0.0, e})) / (2.0 * e)};
    }

    // A small Gaussian blur (sigma of one pixel), so that creases and painted details get soft
    // slopes.
    void blur() {
        constexpr std::array<double, 9> w{0.0276, 0.0663, 0.1238, 0.1802, 0.2042,
                                          0.1802, 0.1238, 0.0663, 0.0276};
        Field t;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                double s = 0.0;
                for (int k = -4; k <= 4; ++k)
                    s += w[static_cast<std::size_t>(k + 4)] * at(std::clamp(x + k, 0, cols - 1), y);
                t.at(x, y) = s;
            }
        }
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                double s = 0.0;
                for (int k = -4; k <= 4; ++k)
                    s += w[static_cast<std::size_t>(k + 4)] *
                         t.at(x, std::clamp(y + k, 0, rows - 1));
                at(x, y) = s;
            }
        }
    }

private:
    std::vector<double> values_;
};

// A rounded bevel: a quarter circle of radius `r` rising from the outline.
double bevel(double sdf, double r) {
    const double t = clamp01(-sdf / r);
    return r * dm::sqrt(std::max(0.0, 1.0 - (1.0 - t) * (1.0 - t)));
}

// Grooves between plates along a lip: one seam parallel to the lip at `band` and cross seams
// every `pitch` along it.
double lip_plates(double u, double lip, double band, double pitch, double start) {
    if (lip > band + 1.0) return 0.0;
    const double seam = std::fabs(lip - band);
    double h = -0.9 * (1.0 - smoothstep(0.0, 0.8, seam));
    const double plate = (u - start) / pitch;
    const double edge = std::fabs(plate - std::floor(plate + 0.5)) * pitch;
    h -= 0.8 * (1.0 - smoothstep(0.0, 0.9, edge)) * smoothstep(0.6, 2.0, lip) *
         (1.0 - smoothstep(band - 0.5, band + 0.5, lip));
    return h;
}

class Head {
public:
    Head() {
        const std::vector<V2> upper = outline(upper_knots, 6);
        const std::vector<V2> lower = outline(lower_knots, 6);
        const std::vector<V2> mouth = outline(mouth_knots, 6);
        // the lips: the parts of the outlines that face the mouth
        std::vector<V2> upper_lip;
        std::vector<V2> lower_lip;
        for (const V2& p : upper) {
            if (p.x >= 24.0 && p.x <= 125.0 && p.y < 13.5 && p.y > 0.0) upper_lip.push_back(p);
        }
        for (const V2& p : lower) {
            if (p.x >= 22.0 && p.x <= 123.0 && p.y > -13.5 && p.y < 0.0) lower_lip.push_back(p);
        }
        std::sort(upper_lip.begin(), upper_lip.end(), [](V2 p, V2 q) { return p.x < q.x; });
        std::sort(lower_lip.begin(), lower_lip.end(), [](V2 p, V2 q) { return p.x < q.x; });

        for (int y = 0; y < Field::rows; ++y) {
            for (int x = 0; x < Field::cols; ++x) {
                const V2 p = Field::point(x, y);
                const double us = polygon_distance(upper, p);
                const double ls = polygon_distance(lower, p);
                const double ul = p.y > -4.0 && p.x > 14.0 ? polyline_distance(upper_lip, p) : 1e3;
                const double ll = p.y < 4.0 && p.x > 14.0 ? polyline_distance(lower_lip, p) : 1e3;
                upper_sdf.at(x, y) = us;
                lower_sdf.at(x, y) = ls;
                mouth_sdf.at(x, y) =
                    p.x > 14.0 && p.y > -20.0 && p.y < 20.0 ? polygon_distance(mouth, p) : 10.0;
                upper_lip_distance.at(x, y) = ul;
                lower_lip_distance.at(x, y) = ll;
                upper_height.at(x, y) = upper_relief(p, us, ul);
                lower_height.at(x, y) = lower_relief(p, ls, ll);
            }
        }
        upper_height.blur();
        lower_height.blur();
    }

    Field upper_sdf;
    Field lower_sdf;
    Field mouth_sdf;
    Field upper_lip_distance;
    Field lower_lip_distance;
    Field upper_height;
    Field lower_height;

private:
    static double upper_relief(V2 p, double sdf, double lip) {
        double h = bevel(sdf, 17.0);
        if (p.x > 24.0 && p.x < 127.0 && lip < 8.0) {
            h += lip_plates(p.x, lip, 7.0, 8.5, 28.0);
        } else if (sdf < -1.0) {
            // small scales over the side of the head, larger towards the crown
            const double size = mix(4.6, 6.2, smoothstep(10.0, 38.0, p.y));
            const ScaleHit s = scale_at(p.x / size, p.y / (0.85 * size), 0.78, 0.80, 0.28);
            h += 0.75 * s.height - 0.7 * (1.0 - s.shadow);
        }
        // the brow ridge over the eye and the socket around it
        const V2 e = p - eye_centre;
        const double er = dm::sqrt(dot(e, e));
        const double over = smoothstep(-3.0, 4.0, e.y);
        h += 2.8 * over * (1.0 - smoothstep(0.0, 3.2, std::fabs(er - eye_radius - 2.8)));
        h -= 1.4 * (1.0 - smoothstep(0.0, 1.2, std::fabs(er - eye_radius - 0.3)));
        // nostril
        const V2 q = p - nostril_centre;
        h -= 1.8 * (1.0 - smoothstep(0.7, 2.4, dm::sqrt(q.x * q.x + 2.0 * q.y * q.y)));
        return h;
    }

    static double lower_relief(V2 p, double sdf, double lip) {
        double h = bevel(sdf, 11.0);
        if (p.x > 22.0 && p.x < 125.0 && lip < 7.0) {
            h += lip_plates(p.x, lip, 6.0, 8.0, 24.0);
        } else if (sdf < -1.0) {
            const ScaleHit s = scale_at(p.x / 6.4, p.y / 4.4, 0.78, 0.80, 0.28);
            h += 0.6 * s.height - 0.5 * (1.0 - s.shadow);
        }
        return h;
    }
};

// Teeth over the tail: coverage and a shaded colour.
Shaded shade_teeth(V2 p, const Ring::Place& at, double filter) {
    Shaded out;
    for (const Tooth& t : teeth) {
        const double dir = t.upper ? -1.0 : 1.0;
        const V2 a{t.u - t.width * 0.5, t.v - dir * 3.0};  // the root is inside the jaw
        const V2 b{t.u + t.width * 0.5, t.v - dir * 3.0};
        const V2 tip{t.u - t.lean, t.v + dir * t.length};
        const double d = triangle_distance(p, a, b, tip);
        const double alpha = clamp01(-d / filter + 0.5);
        if (alpha <= out.alpha) continue;
        // round across its width, pale ivory gold
        const double reach = clamp01((p.y - t.v + dir * 3.0) * dir /
                                     (t.length + 3.0));  // 0 at the root, 1 at the tip
        const double half_width = std::max(0.3, t.width * 0.5 * (1.0 - reach));
        const double across = std::clamp((p.x - (t.u - t.lean * reach)) / half_width, -0.9, 0.9);
        const V3 forward{at.forward.x, at.forward.y, 0.0};
        const V3 n = normalize(forward * (0.5 * across) + V3{0.0, 0.0, 1.0});
        out.alpha = alpha;
        // enamel: a soft ivory body with a gloss, not a mirror like the scales
        const V3 ivory{0.88, 0.58, 0.27};
        const double lit = 0.22 + 0.55 * std::max(0.0, dot(n, key_light));
        out.colour = ivory * lit + shade_metal(n, ivory, 1.0, 1.0) * 0.35;
    }
    return out;
}

// Normal of a height field given in head coordinates, turned into picture axes.
V3 head_normal(V2 grad, const Ring::Place& at) {
    const V3 forward{at.forward.x, at.forward.y, 0.0};
    const V3 outward{at.outward.x, at.outward.y, 0.0};
    return normalize(V3{0.0, 0.0, 1.0} - forward * grad.x - outward * grad.y);
}

void over(V3& dst, const Shaded& src) {
    dst = dst * (1.0 - src.alpha) + src.colour * src.alpha;
}

// The eye: a glossy dark amber sphere with a slit pupil.
V3 shade_eye(V2 e, const Ring::Place& at) {
    const double x = e.x / eye_radius;
    const double y = e.y / eye_radius;
    const double z = dm::sqrt(std::max(0.0, 1.0 - x * x - y * y));
    const V3 forward{at.forward.x, at.forward.y, 0.0};
    const V3 outward{at.outward.x, at.outward.y, 0.0};
    const V3 n = normalize(forward * x + outward * y + V3{0.0, 0.0, z});
    // iris: dark at the top under the brow, glowing amber low down where light passes through
    const double glow = smoothstep(0.6, -0.9, y);
    V3 iris = mix(V3{0.10, 0.015, 0.0}, V3{0.95, 0.32, 0.02}, glow * 0.9);
    const double pupil = (x / 0.2) * (x / 0.2) + (y / 0.82) * (y / 0.82);
    iris = iris * smoothstep(0.75, 1.25, pupil);
    const V3 r{2.0 * n.z * n.x, 2.0 * n.z * n.y, 2.0 * n.z * n.z - 1.0};
    const double spark = dm::powi(std::max(0.0, dot(r, key_light)), 400);
    const double sheen = 0.04 * smoothstep(0.3, 0.9, r.z);
    const double rim = smoothstep(0.72, 1.0, x * x + y * y);
    return (iris + V3{1.0, 0.95, 0.85} * (3.5 * spark + sheen)) * (1.0 - 0.85 * rim);
}

}  // namespace

ColourImage render_backdrop() {
    const Ring ring;
    const Body body(ring.perimeter());
    const Head head;
    const double perimeter = ring.perimeter();

    ColourImage img;
    img.width = image_width;
    img.height = image_height;
    img.pixels.assign(static_cast<std::size_t>(image_width) * image_height, Colour{});

    constexpr int grid = 4;  // samples per pixel along each axis
    constexpr double filter = 1.0 / grid;

    auto head_u = [&](double sigma) {
        double u = head_length - sigma;
        if (u < -perimeter / 2.0) u += perimeter;
        return u;
    };

    for (int py = 0; py < image_height; ++py) {
        for (int px = 0; px < image_width; ++px) {
            // Quick rejection: far from the body and the head, the pixel stays black.
            {
                const double ex = (px + 0.5 - centre_x) / radius_x;
                const double ey = (py + 0.5 - centre_y) / radius_y;
                const double rho2 = ex * ex + ey * ey;
                if (rho2 < 0.70 * 0.70 || rho2 > 1.35 * 1.35) continue;
                const Ring::Place c = ring.locate(px + 0.5, py + 0.5);
                const double s_body = c.sigma >= body_start ? c.sigma : c.sigma + perimeter;
                const double reach = s_body <= body.tip() ? body.radius(s_body) + 2.0 : 0.0;
                if (std::fabs(c.d) > reach && !Field::contains(V2{head_u(c.sigma), c.d})) continue;
            }
            V3 sum{};
            for (int sy = 0; sy < grid; ++sy) {
                for (int sx = 0; sx < grid; ++sx) {
                    const double x = px + (sx + 0.5) / grid;
                    const double y = py + (sy + 0.5) / grid;
                    const Ring::Place at = ring.locate(x, y);
                    const V2 hp{head_u(at.sigma), at.d};
                    const bool by_head = Field::contains(hp);
                    const double up_sdf = by_head ? head.upper_sdf.sample(hp) : 1e9;
                    const double low_sdf = by_head ? head.lower_sdf.sample(hp) : 1e9;
                    const double head_sdf = std::min(up_sdf, low_sdf);
                    const double mouth_sdf = by_head ? head.mouth_sdf.sample(hp) : 1e9;

                    V3 c{};
                    // the body behind the head
                    if (at.sigma >= body_start) {
                        Shaded s = shade_body(body, at, at.sigma, filter);
                        s.colour =
                            s.colour *
                            mix(0.3, 1.0,
                                smoothstep(0.0, 8.0, head_sdf));  // the head's contact shadow
                        over(c, s);
                    }
                    // the inside of the mouth, then the tail running into it
                    if (mouth_sdf < filter) {
                        Shaded m;
                        m.alpha = clamp01(-mouth_sdf / filter + 0.5);
                        m.colour =
                            V3{0.09, 0.015, 0.004} * mix(0.25, 1.0, smoothstep(20.0, 120.0, hp.x));
                        over(c, m);
                    }
                    if (at.sigma < body_start && at.sigma + perimeter <= body.tip() + 1.0) {
                        Shaded s = shade_body(body, at, at.sigma + perimeter, filter);
                        // darker deeper in the mouth, and shaded where the lips close on it
                        const double inside = 1.0 - smoothstep(-1.0, 1.0, mouth_sdf);
                        const double depth =
                            mix(1.0, mix(0.12, 1.0, smoothstep(40.0, 124.0, hp.x)), inside);
                        s.colour = s.colour * depth * mix(0.3, 1.0, smoothstep(0.0, 4.0, head_sdf));
                        over(c, s);
                    }
                    if (by_head) {
                        if (mouth_sdf < 3.0) over(c, shade_teeth(hp, at, filter));
                        if (low_sdf < filter) {
                            Shaded s;
                            s.alpha = clamp01(-low_sdf / filter + 0.5);
                            const V3 n = head_normal(head.lower_height.gradient(hp), at);
                            const double lip = head.lower_lip_distance.sample(hp);
                            const V3 f0 =
                                mix(deep_orange, gold, 0.35 + 0.5 * smoothstep(1.0, 10.0, lip));
                            s.colour = shade_metal(
                                n, f0, mix(0.35, 1.0, smoothstep(0.0, 7.0, up_sdf)), 1.0);
                            over(c, s);
                        }
                        if (up_sdf < filter) {
                            Shaded s;
                            s.alpha = clamp01(-up_sdf / filter + 0.5);
                            const V3 n = head_normal(head.upper_height.gradient(hp), at);
                            const double lip = head.upper_lip_distance.sample(hp);
                            const V3 f0 =
                                mix(deep_orange, gold, 0.35 + 0.65 * smoothstep(1.0, 12.0, lip));
                            s.colour = shade_metal(n, f0, 1.0, 1.0);
                            const V2 e = hp - eye_centre;
                            const double er = dm::sqrt(dot(e, e));
                            if (er < eye_radius + filter) {
                                const double a = clamp01((eye_radius - er) / filter + 0.5);
                                s.colour = s.colour * (1.0 - a) + shade_eye(e, at) * a;
                            }
                            over(c, s);
                        }
                    }
                    sum = sum + c;
                }
            }
            sum = sum * (1.0 / (grid * grid));
            auto encode = [](double v) {
                const double t = tone(v);
                return t <= 0.0 ? 0.0 : dm::pow(t, 1.0 / 2.2);
            };
            img.pixels[static_cast<std::size_t>(py) * image_width + px] =
                Colour{encode(sum.x), encode(sum.y), encode(sum.z)};
        }
    }
    return img;
}

}  // namespace backdrop
