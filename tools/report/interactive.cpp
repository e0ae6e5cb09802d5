#include "interactive.h"

#include "image.h"
#include "sha256.h"
#include "timeline.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

namespace halvo_report {

namespace {

// Per section: a dygraph in every div.dy, the SVG before it hidden (print
// shows it again), warm-up and skipped runs and a compare's differing frames
// shaded as the SVG shades them; a hover selects its row on every plot of
// the section and shows the nearest thumbnail in the corner; a zoom sets
// every plot's window.
const char *page_script = R"(
(function(){
if(typeof Dygraph==='undefined')return;
var all=[],corner=document.getElementById('near-thumb');
var each=function(list,f){Array.prototype.forEach.call(list,f);};
function nearest(figs,x){var best=null,d=Infinity;each(figs,function(f){var e=Math.abs(Number(f.getAttribute('data-frame'))-x);if(e<d){d=e;best=f;}});return best;}
function show(figs,x){var f=nearest(figs,x);corner.innerHTML='';if(!f)return;corner.appendChild(f.cloneNode(true));corner.style.display='block';}
function expand(text){var out=[];text.split(',').forEach(function(t){var k=t.indexOf('*'),n=k<0?1:Number(t.slice(k+1)),v=k<0?t:t.slice(0,k);for(var i=0;i<n;i++)out.push(v);});return out;}
function runs(classes,frames){var out=[];for(var i=0;i<classes.length;){var c=classes[i],j=i+1;
if(c==='w'){while(j<classes.length&&classes[j]==='w')j++;}
else if(c==='s'){for(var k=j;k<classes.length&&k<=j+2&&classes[k]!=='w';k++)if(classes[k]==='s')j=k+1;}
else{i++;continue;}
out.push([frames[i]-0.5,frames[j-1]+0.5,c==='w'?'#d4d4d4':'#fef8e8']);i=j;}return out;}
function view(sec){
var frames=[];expand(sec.getAttribute('data-frames')).forEach(function(d,i){frames.push(i?frames[i-1]+Number(d):Number(d));});
var figs=sec.querySelectorAll('figure.thumb[data-frame]');
var shade=runs(expand(sec.getAttribute('data-classes')),frames),gs=[],busy=false;
function marked(flags){var out=[];for(var i=0;i<flags.length;i++){if(flags[i]!=='1')continue;var j=i;while(j+1<flags.length&&flags[j+1]==='1')j++;out.push([frames[i]-0.5,frames[j]+0.5,'#f5b7b1']);i=j;}return out;}
function fill(ctx,area,g,list){list.forEach(function(r){var x0=g.toDomXCoord(r[0]),x1=g.toDomXCoord(r[1]);ctx.fillStyle=r[2];ctx.fillRect(x0,area.y,x1-x0,area.h);});}
function sync(src,f){if(busy)return;busy=true;gs.forEach(function(o){if(o!==src)f(o);});busy=false;}
each(sec.querySelectorAll('div.dy'),function(div){
var vals=expand(div.getAttribute('data-values'));
var rows=frames.map(function(n,i){var v=vals[i];return [n,v===undefined||v===''?null:Number(v)];});
var svg=div.previousElementSibling,own=marked(expand(div.getAttribute('data-marked')||''));div.style.display='block';
var g=new Dygraph(div,rows,{labels:['frame',div.getAttribute('data-name')],stepPlot:div.hasAttribute('data-codes'),
legend:'always',labelsSeparateLines:false,underlayCallback:function(ctx,area,g){fill(ctx,area,g,shade);fill(ctx,area,g,own);},
highlightCallback:function(e,x,pts,row){sync(g,function(o){o.setSelection(row);});show(figs,x);},
unhighlightCallback:function(){sync(g,function(o){o.clearSelection();});corner.style.display='none';},
zoomCallback:function(lo,hi){var z=g.isZoomed('x');sync(g,function(o){o.updateOptions({dateWindow:z?[lo,hi]:null});});}});
if(svg&&svg.tagName.toLowerCase()==='svg')svg.style.display='none';
gs.push(g);all.push(g);});
}
each(document.querySelectorAll('section[data-frames]'),view);
window.halvoGraphs=all;
})();
)";

// The page's copy of a file drops its source map comment (`marker` on):
// the map is not beside the page.
std::string without_source_map(std::string text, const char *marker) {
    const size_t map = text.rfind(marker);
    if (map != std::string::npos) text.erase(map);
    return text;
}

std::string csp_hash(const std::string &script) { return "'sha256-" + base64(sha256_bytes(script)) + "'"; }

// Comma-separated tokens, a run of equal ones as "token*count" (held codes
// and the cached values of skipped frames make long runs).
std::string run_length(const std::vector<std::string> &tokens) {
    std::string out;
    for (size_t i = 0, j = 0; i < tokens.size(); i = j) {
        for (j = i + 1; j < tokens.size() && tokens[j] == tokens[i];) ++j;
        out += (i > 0 ? "," : "") + tokens[i] + (j - i > 1 ? "*" + std::to_string(j - i) : "");
    }
    return out;
}

}  // namespace

std::string read_dygraphs(const std::string &path) {
    if (path.empty()) return "";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return "";
    const std::string js = without_source_map(text.str(), "//# sourceMappingURL=");
    // A script that would end the element early cannot be inlined.
    std::string lower = js;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (js.empty() || lower.find("</script") != std::string::npos) return "";
    return js;
}

std::string read_dygraphs_style(const std::string &library_path) {
    const size_t js = library_path.rfind(".js");
    if (js == std::string::npos || js + 3 != library_path.size()) return "";
    std::ifstream in(library_path.substr(0, js) + ".css", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string css = in ? without_source_map(text.str(), "/*# sourceMappingURL=") : "";
    // Style text that would end the element early is left out.
    return css.find("</") == std::string::npos ? css : "";
}

std::string plot_data(const timeline &t) {
    std::vector<std::string> values;
    values.reserve(t.values.size());
    for (const std::optional<double> &v : t.values)
        values.push_back(v && std::isfinite(*v) ? value_text(*v) : std::string());
    std::string out = "<div class=\"dy\" data-name=\"" + html_escape(t.name) + "\"" + (t.discrete ? " data-codes" : "") +
                      " data-values=\"" + run_length(values) + "\"";
    if (!t.marked.empty()) {
        std::vector<std::string> flags;
        for (bool m : t.marked) flags.push_back(m ? "1" : "0");
        out += " data-marked=\"" + run_length(flags) + "\"";
    }
    return out + "></div>";
}

std::string frames_attributes(const std::vector<int64_t> &numbers, const std::vector<frame_class> &classes) {
    // The first number, then the steps to each next one (mostly 1).
    std::vector<std::string> steps;
    for (size_t i = 0; i < numbers.size(); ++i) steps.push_back(std::to_string(numbers[i] - (i > 0 ? numbers[i - 1] : 0)));
    std::string out = " data-frames=\"" + run_length(steps);
    std::vector<std::string> letters;
    for (frame_class c : classes)
        letters.push_back(c == frame_class::warm_up ? "w" : c == frame_class::skipped ? "s" : "a");
    return out + "\" data-classes=\"" + run_length(letters) + "\"";
}

std::string script_policy(const std::string &library) {
    return library.empty() ? "" : "; script-src " + csp_hash(library) + " " + csp_hash(page_script);
}

std::string page_scripts(const std::string &library) {
    if (library.empty()) return "";
    return "<div id=\"near-thumb\"></div><script>" + library + "</script><script>" + page_script + "</script>";
}

}  // namespace halvo_report
