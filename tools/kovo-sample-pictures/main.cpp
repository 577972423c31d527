// kovo-sample-pictures DIR: draws the placeholder pictures of the sample printer driver into
// DIR: the cleaning pictures "clnVma.bmp" to "clnVmp.bmp" and the paper jam guide
// "Vmmjam1.bmp" to "Vmmjam5.bmp". Each is a small pictogram drawn here from simple shapes and
// written as an uncompressed bitmap file, 24 bits per pixel; "clnVma.bmp" is 8-bit with a grey
// palette, so that the monitor's handling of such files is exercised too. A printer driver
// brings its own pictures; these only stand in for them in the demo and the tests.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgb {
  uint8_t r, g, b;
};

struct Pt {
  double x, y;
};

constexpr Rgb kPaper{255, 255, 255};
constexpr Rgb kBackground{244, 247, 250};
constexpr Rgb kInk{52, 61, 74};
constexpr Rgb kBody{206, 214, 224};
constexpr Rgb kBodyDark{150, 162, 178};
constexpr Rgb kSlot{70, 78, 90};
constexpr Rgb kArrow{33, 118, 210};
constexpr Rgb kGood{46, 160, 90};
constexpr Rgb kWarn{222, 92, 52};

// An image drawn at four times its size in each direction and averaged down, so that edges
// come out smooth without any drawing library.
class Canvas {
 public:
  static constexpr int kSub = 4;

  Canvas(int width, int height, Rgb fill)
      : m_w(width), m_h(height), m_px(size_t(width * kSub) * size_t(height * kSub), fill) {}

  int Width() const { return m_w; }
  int Height() const { return m_h; }

  // Fills every sub-pixel whose centre lies inside: the test gets output coordinates.
  template <typename Inside>
  void Fill(double x0, double y0, double x1, double y1, Rgb c, Inside inside) {
    const int sx0 = std::max(0, int(std::floor(x0 * kSub)));
    const int sy0 = std::max(0, int(std::floor(y0 * kSub)));
    const int sx1 = std::min(m_w * kSub, int(std::ceil(x1 * kSub)) + 1);
    const int sy1 = std::min(m_h * kSub, int(std::ceil(y1 * kSub)) + 1);
    for (int sy = sy0; sy < sy1; ++sy)
      for (int sx = sx0; sx < sx1; ++sx)
        if (inside((sx + 0.5) / kSub, (sy + 0.5) / kSub))
          m_px[size_t(sy) * size_t(m_w * kSub) + size_t(sx)] = c;
  }

  void Rect(double x, double y, double w, double h, Rgb c) {
    Fill(x, y, x + w, y + h, c,
         [&](double px, double py) { return px >= x && px < x + w && py >= y && py < y + h; });
  }

  void RoundRect(double x, double y, double w, double h, double r, Rgb c) {
    Fill(x, y, x + w, y + h, c, [&](double px, double py) {
      if (px < x || px >= x + w || py < y || py >= y + h) return false;
      const double cx = std::clamp(px, x + r, x + w - r);
      const double cy = std::clamp(py, y + r, y + h - r);
      return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
    });
  }

  // A rounded rectangle with an outline of width t in the ink colour.
  void Panel(double x, double y, double w, double h, double r, Rgb fill, double t = 2.5) {
    RoundRect(x, y, w, h, r, kInk);
    RoundRect(x + t, y + t, w - 2 * t, h - 2 * t, std::max(0.0, r - t), fill);
  }

  void Circle(double cx, double cy, double r, Rgb c) {
    Fill(cx - r, cy - r, cx + r, cy + r, c, [&](double px, double py) {
      return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
    });
  }

  void Polygon(const std::vector<Pt>& pts, Rgb c) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const Pt& p : pts) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    Fill(x0, y0, x1, y1, c, [&](double px, double py) {
      bool in = false;
      for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        const Pt& a = pts[i];
        const Pt& b = pts[j];
        if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x) in = !in;
      }
      return in;
    });
  }

  // A stroke with round ends.
  void Line(Pt a, Pt b, double width, Rgb c) {
    const double r = width / 2;
    Fill(std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::max(a.x, b.x) + r,
         std::max(a.y, b.y) + r, c, [&](double px, double py) {
           const double dx = b.x - a.x, dy = b.y - a.y;
           const double len2 = dx * dx + dy * dy;
           double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
           t = std::clamp(t, 0.0, 1.0);
           const double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
           return ex * ex + ey * ey <= r * r;
         });
  }

  void Polyline(const std::vector<Pt>& pts, double width, Rgb c) {
    for (size_t i = 1; i < pts.size(); ++i) Line(pts[i - 1], pts[i], width, c);
  }

  // An arrow from a to b with a filled head.
  void Arrow(Pt a, Pt b, double width, Rgb c) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::hypot(dx, dy);
    const double ux = dx / len, uy = dy / len;
    const double head = width * 2.6;
    const Pt base{b.x - ux * head, b.y - uy * head};
    Line(a, base, width, c);
    Polygon({b,
             {base.x - uy * head * 0.75, base.y + ux * head * 0.75},
             {base.x + uy * head * 0.75, base.y - ux * head * 0.75}},
            c);
  }

  // The averaged output pixels, top row first.
  std::vector<Rgb> Pixels() const {
    std::vector<Rgb> out(size_t(m_w) * size_t(m_h));
    const size_t subW = size_t(m_w * kSub);
    for (int y = 0; y < m_h; ++y)
      for (int x = 0; x < m_w; ++x) {
        unsigned r = 0, g = 0, b = 0;
        for (int sy = 0; sy < kSub; ++sy)
          for (int sx = 0; sx < kSub; ++sx) {
            const Rgb& p = m_px[size_t(y * kSub + sy) * subW + size_t(x * kSub + sx)];
            r += p.r, g += p.g, b += p.b;
          }
        constexpr unsigned n = kSub * kSub;
        out[size_t(y) * size_t(m_w) + size_t(x)] =
            Rgb{uint8_t((r + n / 2) / n), uint8_t((g + n / 2) / n), uint8_t((b + n / 2) / n)};
      }
    return out;
  }

 private:
  int m_w, m_h;
  std::vector<Rgb> m_px;
};

// --- bitmap files ---

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// An uncompressed bitmap file: 24 bits per pixel, or 8 bits with a 256-entry grey palette.
std::vector<uint8_t> EncodeBmp(const Canvas& canvas, bool grey) {
  const std::vector<Rgb> px = canvas.Pixels();
  const uint32_t w = uint32_t(canvas.Width()), h = uint32_t(canvas.Height());
  const uint32_t bytesPerPixel = grey ? 1 : 3;
  const uint32_t stride = (w * bytesPerPixel + 3) & ~3u;
  const uint32_t palette = grey ? 1024 : 0;
  const uint32_t offset = 14 + 40 + palette;
  std::vector<uint8_t> f;
  f.push_back('B');
  f.push_back('M');
  Put32(f, offset + stride * h);
  Put32(f, 0);
  Put32(f, offset);
  Put32(f, 40);
  Put32(f, w);
  Put32(f, h);
  Put16(f, 1);
  Put16(f, uint16_t(bytesPerPixel * 8));
  Put32(f, 0);  // no compression
  Put32(f, stride * h);
  Put32(f, 3780);  // 96 dots per inch
  Put32(f, 3780);
  Put32(f, grey ? 256 : 0);
  Put32(f, 0);
  for (uint32_t i = 0; i < palette / 4; ++i) {
    f.insert(f.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  }
  for (uint32_t row = 0; row < h; ++row) {
    const Rgb* src = &px[size_t(h - 1 - row) * w];  // bottom row first
    const size_t start = f.size();
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb& p = src[x];
      if (grey) {
        f.push_back(uint8_t((p.r * 299 + p.g * 587 + p.b * 114 + 500) / 1000));
      } else {
        f.insert(f.end(), {p.b, p.g, p.r});
      }
    }
    f.resize(start + stride, 0);
  }
  return f;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) {
    std::perror(path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  if (std::fclose(fp) != 0 || !ok) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

// --- the pictures ---

// Accent colours that tell the cleaning pictures apart.
constexpr std::array<Rgb, 6> kAccents{
    {{33, 118, 210}, {0, 150, 136}, {123, 82, 199}, {230, 140, 20}, {200, 60, 110}, {70, 140, 60}}};

// A photo printer seen from the front, its paper slot at the top.
void PhotoPrinter(Canvas& c, double x, double y, double w, double h, Rgb accent) {
  c.Panel(x, y, w, h, 12, kBody);
  c.Rect(x + 10, y + h * 0.55, w - 20, 3, kBodyDark);          // seam
  c.RoundRect(x + w * 0.2, y + h - 18, w * 0.6, 8, 3, kSlot);  // paper exit
  c.Circle(x + w - 22, y + 22, 6, accent);                     // power light
  c.RoundRect(x + 18, y + 16, w * 0.35, 10, 4, kBodyDark);     // panel
}

// A card printer: lower and wider, with the card hopper on its top.
void CardPrinter(Canvas& c, double x, double y, double w, double h, Rgb accent) {
  c.Panel(x + w * 0.12, y, w * 0.5, h * 0.32, 6, kPaper);  // hopper
  c.Panel(x, y + h * 0.28, w, h * 0.72, 12, kBody);
  c.Rect(x + 12, y + h * 0.62, w - 24, 3, kBodyDark);
  c.RoundRect(x + w * 0.62, y + h * 0.42, w * 0.28, 8, 3, kSlot);  // card exit
  c.Circle(x + 22, y + h * 0.46, 6, accent);
}

// The cleaning card or sheet with its adhesive stripes.
void CleaningCard(Canvas& c, double x, double y, double w, double h, Rgb accent) {
  c.Panel(x, y, w, h, 6, kPaper, 2);
  for (int i = 0; i < 3; ++i) c.Rect(x + 8, y + 10 + i * (h - 20) / 3.0, w - 16, 5, accent);
}

// A small four-point sparkle.
void Sparkle(Canvas& c, double cx, double cy, double r, Rgb col) {
  c.Polygon({{cx, cy - r},
             {cx + r * 0.28, cy - r * 0.28},
             {cx + r, cy},
             {cx + r * 0.28, cy + r * 0.28},
             {cx, cy + r},
             {cx - r * 0.28, cy + r * 0.28},
             {cx - r, cy},
             {cx - r * 0.28, cy - r * 0.28}},
            col);
}

Canvas CleaningPicture(int index) {
  Canvas c(240, 170, kBackground);
  const Rgb accent = kAccents[size_t(index) % kAccents.size()];
  // Pictures e, m and n belong to card printers.
  const bool card = index == 4 || index == 12 || index == 13;
  if (card) {
    CardPrinter(c, 30, 70, 180, 88, accent);
    CleaningCard(c, 52, 10, 70, 44, accent);
    c.Arrow({87, 50}, {87, 76}, 5, kArrow);
  } else {
    PhotoPrinter(c, 40, 66, 160, 92, accent);
    CleaningCard(c, 84, 8, 72, 48, accent);
    c.Rect(82, 64, 76, 6, kSlot);  // paper slot
    c.Arrow({120, 52}, {120, 78}, 5, kArrow);
  }
  Sparkle(c, 198, 30, 13, accent);
  Sparkle(c, 218, 56, 7, accent);
  Sparkle(c, 30, 40, 8, accent);
  return c;
}

// Digits 1 to 9 as strokes in a box of 1 x 1.6.
const std::vector<std::vector<Pt>>& Digit(int d) {
  static const std::vector<std::vector<Pt>> kDigits[10] = {
      {{{0, 0.3}, {0, 1.3}, {0.5, 1.6}, {1, 1.3}, {1, 0.3}, {0.5, 0}, {0, 0.3}}},
      {{{0.25, 0.35}, {0.6, 0}, {0.6, 1.6}}},
      {{{0, 0.4}, {0.3, 0.05}, {0.7, 0.05}, {1, 0.4}, {1, 0.65}, {0, 1.6}, {1, 1.6}}},
      {{{0, 0.15},
        {0.4, 0},
        {0.9, 0.15},
        {0.95, 0.55},
        {0.45, 0.78},
        {0.95, 1.0},
        {0.95, 1.4},
        {0.5, 1.6},
        {0, 1.45}}},
      {{{0.75, 1.6}, {0.75, 0}, {0, 1.1}, {1.05, 1.1}}},
      {{{0.95, 0},
        {0.1, 0},
        {0.05, 0.72},
        {0.55, 0.6},
        {0.95, 0.85},
        {0.95, 1.35},
        {0.55, 1.6},
        {0, 1.45}}},
      {},
      {},
      {},
      {}};
  return kDigits[std::clamp(d, 0, 9)];
}

// The step number in a filled circle.
void StepBadge(Canvas& c, double cx, double cy, double r, int step) {
  c.Circle(cx, cy, r, kArrow);
  const double s = r * 0.55;  // digit width
  for (const std::vector<Pt>& stroke : Digit(step)) {
    std::vector<Pt> pts;
    for (const Pt& p : stroke) pts.push_back({cx - s / 2 + p.x * s, cy - 0.8 * s + p.y * s});
    c.Polyline(pts, r * 0.16, kPaper);
  }
}

// The ribbon cassette: two spools joined by the ribbon.
void Ribbon(Canvas& c, double x, double y, double w) {
  c.Panel(x, y, w, 34, 8, {90, 98, 112});
  c.Circle(x + 20, y + 17, 11, kInk);
  c.Circle(x + w - 20, y + 17, 11, kInk);
  c.Circle(x + 20, y + 17, 5, kBodyDark);
  c.Circle(x + w - 20, y + 17, 5, kBodyDark);
}

Canvas GuidePicture(int step) {
  Canvas c(340, 200, kBackground);
  StepBadge(c, 40, 40, 26, step);
  const double x = 96, y = 104, w = 210, h = 84;
  c.Panel(x, y, w, h, 12, kBody);  // the printer, its cover on top
  c.Circle(x + w - 22, y + h - 22, 6, kGood);
  const Pt hinge{x + w - 14, y + 4};
  const bool coverOpen = step >= 1 && step <= 4;
  if (coverOpen) {
    // The cover swung up about its hinge at the back.
    c.Polygon({{hinge.x, hinge.y}, {hinge.x - 8, hinge.y - 14}, {x + 40, y - 78}, {x + 22, y - 62}},
              kInk);
    c.Polygon({{hinge.x - 4, hinge.y - 3},
               {hinge.x - 9, hinge.y - 11},
               {x + 40, y - 72},
               {x + 28, y - 62}},
              kBody);
    c.Rect(x + 14, y + 2, w - 36, 14, kSlot);  // the open inside
  } else {
    c.Panel(x - 4, y - 10, w + 8, 18, 8, kBodyDark);
  }
  switch (step) {
    case 1:
      c.Arrow({x + 70, y - 8}, {x + 40, y - 58}, 6, kArrow);
      break;
    case 2:
      Ribbon(c, x + 126, y - 86, 92);
      c.Arrow({x + 234, y - 20}, {x + 234, y - 84}, 6, kArrow);
      break;
    case 3: {
      // The jammed sheet, creased, pulled out at the front.
      const std::vector<Pt> sheet{{x + 60, y + 10},  {x + 150, y + 10}, {x + 160, y + 40},
                                  {x + 140, y + 58}, {x + 156, y + 80}, {x + 70, y + 80},
                                  {x + 58, y + 52},  {x + 72, y + 36}};
      c.Polygon(sheet, kInk);
      std::vector<Pt> inner;
      for (const Pt& p : sheet) inner.push_back({p.x + (p.x < x + 110 ? 3 : -3), p.y + 2.5});
      c.Polygon(inner, kPaper);
      c.Polyline({{x + 80, y + 30}, {x + 100, y + 46}, {x + 124, y + 34}}, 2.5, kWarn);
      c.Arrow({x + 170, y + 44}, {x + 230, y + 44}, 6, kArrow);
      break;
    }
    case 4:
      Ribbon(c, x + 126, y - 86, 92);
      c.Arrow({x + 234, y - 84}, {x + 234, y - 20}, 6, kArrow);
      break;
    default:
      c.Arrow({x + 60, y - 70}, {x + 60, y - 20}, 6, kArrow);
      c.Polyline({{x + 150, y - 40}, {x + 162, y - 28}, {x + 186, y - 56}}, 7, kGood);
      break;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--help") {
    std::fputs(
        "Usage: kovo-sample-pictures DIR\n"
        "Draws the placeholder pictures of the sample printer driver into DIR: the cleaning\n"
        "pictures clnVma.bmp to clnVmp.bmp and the paper jam guide Vmmjam1.bmp to Vmmjam5.bmp,\n"
        "for the demo and the tests. A printer driver brings its own pictures.\n"
        "  --help      this text\n"
        "  --version   the program's version\n",
        stdout);
    return 0;
  }
  if (argc == 2 && first == "--version") {
    std::printf("kovo-sample-pictures %s\n", KOVO_VERSION);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: kovo-sample-pictures DIR (see --help)\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  for (int i = 0; i < 16; ++i) {
    const std::string name = std::string("clnVm") + char('a' + i) + ".bmp";
    ok &= WriteFile(dir + "/" + name, EncodeBmp(CleaningPicture(i), i == 0));
  }
  for (int step = 1; step <= 5; ++step) {
    const std::string name = "Vmmjam" + std::to_string(step) + ".bmp";
    ok &= WriteFile(dir + "/" + name, EncodeBmp(GuidePicture(step), false));
  }
  return ok ? 0 : 1;
}
