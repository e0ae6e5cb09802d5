// The report of two replayed synthetic scenes in headless Chromium: the
// screenshot is not blank, the DOM holds the expected plots and thumbnails,
// and the page asks for nothing (no Content Security Policy report on the
// console, no request of the page's in the network log). Skipped with a
// message when chromium is not installed.
#include "capture_util.h"
#include "image.h"
#include "page_checks.h"
#include "replay_adapter.h"
#include "replay_report_util.h"
#include "sha256.h"

#include <gtest/gtest.h>
#include <png.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

using namespace halvo_report;
using halvo_report_test::count_of;

namespace {

std::string find_chromium() {
    // A set CHROMIUM decides alone: if it does not name an executable, the result is empty and
    // PATH is not searched, so the tests skip.
    if (const char *env = std::getenv("CHROMIUM")) return access(env, X_OK) == 0 ? env : "";
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        for (const char *name : {"chromium", "chromium-browser"}) {
            const std::string p = dir + "/" + name;
            if (access(p.c_str(), X_OK) == 0) return p;
        }
    return "";
}

// Each test works in a scratch directory of its own, so that runs on one
// machine (other checkouts' too) never share chromium's profile, which it
// refuses to open twice.

// Runs chromium on `url` with the extra arguments; stdout and stderr into
// files; killed after two minutes.
int run_chromium(const std::string &chromium, const std::string &work, const std::string &url,
                 std::vector<std::string> extra, const std::string &out, const std::string &err) {
    // A profile under the test's work directory keeps the run away from the user's own browser
    // profile and its settings.
    const std::string profile = work + "/profile-" + std::to_string(std::rand());
    mkdir(profile.c_str(), 0700);
    // Mapping all host names to NOTFOUND stops lookups from succeeding, and logging to stderr is
    // what brings console messages into the err file that console_reports reads.
    std::vector<std::string> args = {chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                     "--host-resolver-rules=MAP * ~NOTFOUND", "--enable-logging=stderr", "--v=0",
                                     "--user-data-dir=" + profile};
    // Chromium refuses to start as root with its sandbox on, as happens in many containers.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> argv;
        // The pointers refer to the strings in args, which must stay unchanged until execv has
        // taken them; execv also needs the closing null pointer.
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit ends the child without running the test program's
        // exit handlers or flushing its copied buffers, and the parent sees status 127.
        _exit(127);
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is running, so the loop polls every 100 ms;
    // about 1200 rounds make the two minutes.
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited > 1200) {
            kill(pid, SIGKILL);
            // A blocking wait after the kill reaps the child, so no zombie process is left behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A browser ended by a signal has no exit status and gives -1, which the callers' comparison
    // with 0 rejects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Share of the screenshot's pixels that are not white, in the columns from
// `first_column` on.
double ink_share(const std::string &png_path, size_t first_column = 0) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, png_path.c_str())) return -1;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return -1;
    size_t ink = 0, seen = 0;
    for (size_t i = 0; i + 2 < px.size(); i += 3) {
        if (i / 3 % img.width < first_column) continue;
        ink += px[i] < 240 || px[i + 1] < 240 || px[i + 2] < 240;
        ++seen;
    }
    return seen == 0 ? 0 : static_cast<double>(ink) / static_cast<double>(seen);
}

// Frames that get a thumbnail: the first analysed one and every change.
size_t expected_thumbnails(const sequence_report &s) {
    size_t n = 0;
    bool first = true;
    // Last value seen of each decision, kept across frames that lack it: the values 1, none, 2
    // make the third frame a change.
    std::vector<std::optional<int32_t>> last(decision_fields().size());
    for (const frame_record &f : s.frames) {
        bool event = first && f.cls == frame_class::analysed;
        if (event) first = false;
        for (size_t k = 0; k < last.size(); ++k) {
            const auto &v = f.*(decision_fields()[k].member);
            if (!v) continue;
            // The first value of a decision is not a change, as there is nothing to compare it
            // with. Several changes in one frame still add one thumbnail, because event is a flag.
            event = event || (last[k] && *last[k] != *v);
            last[k] = v;
        }
        n += event;
    }
    return n;
}

struct browser_page {
    std::string chromium, work, page;
};

// Returns the matching log lines themselves, so a failed comparison with the empty string prints
// what the browser complained about.
std::string console_reports(const std::string &err) {
    std::string found;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line))
        if (line.find("CONSOLE") != std::string::npos || line.find("Content Security Policy") != std::string::npos)
            found += line + "\n";
    return found;
}

}  // namespace

TEST(Chromium, ReportRendersAndLoadsNothing) {
    const std::string chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium not found: install Debian's chromium (bash scripts/deps report)";
    const replay_test::scratch_dir work_dir;
    const std::string work = work_dir.path();
    std::vector<sequence_report> seqs;
    size_t plots = 0, thumbs = 0;
    for (const char *scene : {"tripod_object", "darkening"}) {
        const halvo_report_test::scene_run r = halvo_report_test::run_scene(scene, work, 2);
        seqs.push_back(from_replay(r.run, scene, SAMPLE_TUNING, "test"));
        std::set<std::string> extras;
        for (const frame_record &f : seqs.back().frames)
            for (const auto &kv : f.extra) extras.insert(kv.first);
        plots += decision_fields().size() + measure_fields().size() + extras.size();
        thumbs += expected_thumbnails(seqs.back());
    }
    const std::string page = work + "/report.html";
    write_html_file(page, seqs, report_options{});
    const std::string html = halvo_report_test::read_text(page);
    for (const std::string &ref : halvo_report_test::resource_references(html))
        EXPECT_FALSE(halvo_report_test::loads_something(ref)) << ref;

    // A narrow, a common and a wide window: never blank, and the plots fill
    // the wide one (a fixed-size plot left its right half white).
    const std::string url = "file://" + page;
    for (int width : {900, 1400, 2400}) {
        const std::string shot = work + "/report-" + std::to_string(width) + ".png";
        ASSERT_EQ(run_chromium(chromium, work, url,
                               {"--hide-scrollbars", "--window-size=" + std::to_string(width) + ",1600", "--screenshot=" + shot},
                               work + "/shot.out", work + "/shot.err"), 0);
        const double ink = ink_share(shot);
        EXPECT_GT(ink, 0.03) << shot;
        EXPECT_LT(ink, 0.9) << shot;
        EXPECT_GT(ink_share(shot, static_cast<size_t>(width) * 7 / 10), 0.01) << shot;
    }

    const std::string netlog = work + "/net.json";
    ASSERT_EQ(run_chromium(chromium, work, url, {"--dump-dom", "--log-net-log=" + netlog}, work + "/dom.html",
                           work + "/dom.err"), 0);
    const std::string dom = halvo_report_test::read_text(work + "/dom.html");
    EXPECT_EQ(count_of(dom, "<svg class=\"plot\""), plots);
    EXPECT_EQ(count_of(dom, "<img class=\"thumb\""), thumbs);
    EXPECT_GE(thumbs, 4u);
    EXPECT_EQ(console_reports(halvo_report_test::read_text(work + "/dom.err")), "");
    // Requests of the browser's own services carry no origin; one of the
    // page's would carry the page's.
    const std::string net = halvo_report_test::read_text(netlog);
    EXPECT_EQ(count_of(net, "\"initiator\":"), count_of(net, "\"initiator\":\"not an origin\"")) << netlog;
}

// The console check above sees a page that tries to load something.
TEST(Chromium, ConsoleReportsABlockedLoad) {
    const std::string chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium not found: install Debian's chromium (bash scripts/deps report)";
    const replay_test::scratch_dir work_dir;
    const std::string work = work_dir.path();
    const std::string page = work + "/blocked.html";
    std::ofstream(page) << "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Security-Policy\" "
                           "content=\"default-src 'none'\"></head><body><img src=\"beside.png\"></body></html>";
    ASSERT_EQ(run_chromium(chromium, work, "file://" + page, {"--dump-dom"}, work + "/dom.html", work + "/dom.err"), 0);
    EXPECT_NE(console_reports(halvo_report_test::read_text(work + "/dom.err")).find("beside.png"), std::string::npos);
}

// Another tool's preface (a style element, style attributes, inline SVG)
// renders under the page's policy without a report on the console.
TEST(Chromium, PrefaceStylesAndSvgPassThePolicy) {
    const std::string chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium not found: install Debian's chromium (bash scripts/deps report)";
    const replay_test::scratch_dir work_dir;
    const std::string work = work_dir.path();
    report_options options;
    options.preface = "<style>.fit{font-family:sans-serif}</style><div class=\"fit\" style=\"border:1px solid #c33\">"
                      "<svg width=\"40\" height=\"8\"><rect id=\"fit-bar\" width=\"40\" height=\"8\" "
                      "style=\"fill:#c33\"/></svg> fitted</div>";
    const std::string page = work + "/preface.html";
    write_html_file(page, {}, options);
    ASSERT_EQ(run_chromium(chromium, work, "file://" + page, {"--dump-dom"}, work + "/dom.html", work + "/dom.err"), 0);
    EXPECT_NE(halvo_report_test::read_text(work + "/dom.html").find("id=\"fit-bar\""), std::string::npos);
    EXPECT_EQ(console_reports(halvo_report_test::read_text(work + "/dom.err")), "");
}

// The page halvomide-replay --report writes renders with the plots (the
// explained measures' among them) and thumbnails the replay implies.
TEST(Chromium, ReplayToolReportRenders) {
    const std::string chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium not found: install Debian's chromium (bash scripts/deps report)";
    const replay_test::scratch_dir work_dir;
    const std::string work = work_dir.path();
    const auto r = halvo_report_test::report_of_scenes(work, {"tripod_object", "posture_tilt"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    size_t plots = 0, thumbs = 0;
    for (const sequence_report &s : r.expected) {
        plots += halvo_report_test::plots_of(s);
        thumbs += expected_thumbnails(s);
    }
    const std::string url = "file://" + work + "/report.html", shot = work + "/report.png";
    ASSERT_EQ(run_chromium(chromium, work, url, {"--hide-scrollbars", "--window-size=1280,1600", "--screenshot=" + shot},
                           work + "/shot.out", work + "/shot.err"), 0);
    EXPECT_GT(ink_share(shot), 0.03) << shot;
    ASSERT_EQ(run_chromium(chromium, work, url, {"--dump-dom"}, work + "/dom.html", work + "/dom.err"), 0);
    const std::string dom = halvo_report_test::read_text(work + "/dom.html");
    EXPECT_EQ(count_of(dom, "<svg class=\"plot\""), plots);
    EXPECT_EQ(count_of(dom, "<svg class=\"plot\" data-name=\"smoothed_diff\""), 2u);
    EXPECT_EQ(count_of(dom, "<img class=\"thumb\""), thumbs);
    EXPECT_GE(thumbs, 6u);
    EXPECT_GE(count_of(dom, "acc_z "), 5u);  // posture changes say their deciding measure
    EXPECT_EQ(console_reports(halvo_report_test::read_text(work + "/dom.err")), "");
}

namespace {

// After the page's scripts: a hover at the middle of the first plot, then a
// drag over its first half; the graphs' selections and windows go into the
// body's attributes for --dump-dom.
const char *probe_script = R"(
(function(){
var gs=window.halvoGraphs||[],b=document.body;b.setAttribute('data-graphs',String(gs.length));
if(!gs.length)return;
var c=gs[0].canvas_,r=c.getBoundingClientRect(),y=r.top+r.height/2;
function at(type,x,target){target.dispatchEvent(new MouseEvent(type,{clientX:x,clientY:y,bubbles:true,view:window}));}
at('mousemove',r.left+r.width/2,c);
b.setAttribute('data-selected',gs.map(function(g){return g.getSelection();}).join(','));
var near=document.querySelector('#near-thumb figure');
b.setAttribute('data-near',near?near.getAttribute('data-frame'):'none');
at('mousedown',r.left+r.width*0.1,c);at('mousemove',r.left+r.width*0.3,document);at('mouseup',r.left+r.width*0.3,document);
b.setAttribute('data-windows',gs.map(function(g){return g.xAxisRange().map(Math.round).join(':');}).join(','));
})();
)";

// The page with the probe appended and allowed by its hash.
std::string with_probe(std::string html) {
    const std::string hash = "'sha256-" + base64(sha256_bytes(probe_script)) + "'";
    const size_t policy = html.find("script-src ");
    if (policy == std::string::npos) return "";
    html.insert(policy + 11, hash + " ");
    html.insert(html.rfind("</body>"), std::string("<script>") + probe_script + "</script>");
    return html;
}

std::string body_attribute(const std::string &dom, const std::string &name) {
    const size_t at = dom.find(" " + name + "=\"");
    if (at == std::string::npos) return "(missing)";
    const size_t start = at + name.size() + 3;
    return dom.substr(start, dom.find('"', start) - start);
}

std::vector<std::string> comma_list(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

}  // namespace

// With the script: every plot is drawn interactively beside its SVG; a hover
// selects the same frame on every plot and shows the nearest thumbnail; a
// drag zooms every plot to the same frames.
TEST(Chromium, InteractivePlotsSelectAndZoomInStep) {
    const std::string chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium not found: install Debian's chromium (bash scripts/deps report)";
    if (access(report_options{}.dygraphs_path.c_str(), R_OK) != 0)
        GTEST_SKIP() << "dygraphs not found: install Debian's libjs-dygraphs (bash scripts/deps report)";
    const replay_test::scratch_dir work_dir;
    const std::string work = work_dir.path();
    const halvo_report_test::scene_run r = halvo_report_test::run_scene("tripod_object", work, 2);
    const sequence_report s = from_replay(r.run, "tripod_object", SAMPLE_TUNING, "test");
    const std::string page = with_probe(write_html({s}, report_options{}));
    ASSERT_FALSE(page.empty());
    std::ofstream(work + "/probe.html") << page;
    ASSERT_EQ(run_chromium(chromium, work, "file://" + work + "/probe.html", {"--window-size=1400,1600", "--dump-dom"},
                           work + "/dom.html", work + "/dom.err"), 0);
    const std::string dom = halvo_report_test::read_text(work + "/dom.html");
    EXPECT_EQ(console_reports(halvo_report_test::read_text(work + "/dom.err")), "");
    const size_t plots = count_of(page, "<div class=\"dy\"");
    EXPECT_EQ(plots, count_of(page, "<svg class=\"plot\""));
    EXPECT_EQ(body_attribute(dom, "data-graphs"), std::to_string(plots));
    // A drawn plot's SVG is hidden (print shows it again).
    size_t svgs = 0;
    for (size_t at = dom.find("<svg class=\"plot\""); at != std::string::npos; at = dom.find("<svg class=\"plot\"", at + 1)) {
        const std::string tag = dom.substr(at, dom.find('>', at) - at);
        EXPECT_NE(tag.find("display: none"), std::string::npos) << "left visible beside its interactive plot: " << tag;
        ++svgs;
    }
    EXPECT_EQ(svgs, plots);
    const std::vector<std::string> selected = comma_list(body_attribute(dom, "data-selected"));
    ASSERT_EQ(selected.size(), plots) << body_attribute(dom, "data-selected");
    for (const std::string &row : selected) {
        EXPECT_EQ(row, selected[0]);
        EXPECT_NE(row, "-1");
    }
    EXPECT_NE(body_attribute(dom, "data-near"), "none");
    const std::vector<std::string> windows = comma_list(body_attribute(dom, "data-windows"));
    ASSERT_EQ(windows.size(), plots) << body_attribute(dom, "data-windows");
    for (const std::string &w : windows) EXPECT_EQ(w, windows[0]);
    const size_t colon = windows[0].find(':');
    ASSERT_NE(colon, std::string::npos);
    EXPECT_LT(std::stod(windows[0].substr(colon + 1)) - std::stod(windows[0].substr(0, colon)),
              static_cast<double>(s.frames.size()) / 2);
}
