#!/usr/bin/env bash
# The page-markup fuzz target, built and run by scripts/run_fuzz; seeded with
# pages of each kind of construct the builder reads (the first byte: 0 a page
# given as text, 1 a page of an http address; 2 added: laid out narrow).
# Usage: run_fuzz.sh <source root> <work folder> [seconds | --build-only | --run <program> [seconds]]
set -euo pipefail
exec bash "$(dirname "$0")/../../scripts/run_fuzz" \
  --program fuzz_page_markup --pkg Qt6Gui \
  --source app/fuzz/FuzzPageMarkup.cpp --source app/PageMarkup.cpp --source app/PageLengths.cpp \
  --source app/PageStyle.cpp --source app/PageTables.cpp \
  --source app/pageview/CPageRenderer.cpp --source app/pageview/PageProtocol.cpp \
  --watch 'app/Page*.h' --watch 'app/pageview/*.h' --watch app/tests/PageShape.h \
  --seed page '\x01<html><head><title>T&amp;</title><style>p{font-size:9px} .a b{margin:1px 2px}</style></head><body background=b.png><p class=a style="line-height:1.5">x<b>y</b><img src="a.png" width=10 height="10%%"><table cellpadding=2><tr><td colspan=2>1</table></body></html>' \
  --seed addresses '\x00<img src="file:///dev/zero"><link rel=stylesheet type=text/css href="/etc/passwd"><p style="background:url(data:image/png;base64,AA)">x' \
  --seed lengths '\x00<table cellpadding="999999-9-9-9"><tr><td>x</table><p style="line-height:9+9+9;font-size&#58;300px">y' \
  --seed entities '\x01&am<!x>p &nbsp &#60; &bogus; <a href="?a=1&copy=2">l</a>' \
  --seed ems '\x00<table cellpadding=99999><tr><td style="font-size:100px;padding-top:62000em">x<tr><td>y</table><p style="margin:300000px;letter-spacing:6em">z' \
  --seed text '\x02<p style="font-size:100px;line-height:400%%;letter-spacing:100px;margin-left:590px">xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx</p><pre style="white-space:nowrap;word-spacing:100px">x x x\n\n\n</pre><font size=7>y</font><style>b{font:xx-large serif}</style>' \
  --seed pictures '\x01<img src=a.png width=50000><img src=b.png height="9%%"><img width=600000><img src=c.png>' \
  --seed sheets '\x00<style>i b{color:red} .a.b.c{color:red} @import url(x.css); p{font\\-size:99px}</style><b><b><i><b class="a b c">x' \
  -- "$@"
