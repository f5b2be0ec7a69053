# Korvel: `make run` builds and starts the application; `make test` builds and runs every test.
SHELL := /bin/bash
ROOT := $(abspath .)
JOBS ?= $(shell nproc)
# The Node that scripts/install-deps fetches when the system's is too old for the interface's tools.
export PATH := $(ROOT)/.tools/node/bin:$(PATH)

UI_SOURCES := $(shell find ui/src ui/framework ui/ostrelan-ui/src ui/vendrix/src ui/static ui/documentation -type f 2>/dev/null) \
              ui/package.json ui/package-lock.json ui/svelte.config.js ui/vite.config.ts
UI_STAMP := ui/.build-stamp

.PHONY: check-includes check-format format run test deps ui native-release native-test test-native test-ui test-e2e bench bench-toml bench-thumbnails clean install
.PHONY: bench-archive bench-formula-regex bench-markdown bench-json bench-workspace-listing bench-workspace-reconcile bench-metadata bench-image-edit bench-typing bench-formula-typing
.PHONY: bench-directory bench-pdf-preview bench-pdf-grid bench-workspace-writes bench-workspace-write-service bench-workspace-cells bench-workspace-wiki
.PHONY: bench-startup bench-listing bench-copy bench-memory bench-calendar bench-peers

deps:
	@scripts/install-deps

$(UI_STAMP): $(UI_SOURCES) | deps
	cd ui && npm run build --silent
	touch $(UI_STAMP)

ui: deps $(UI_STAMP)

# The release build that `make run` starts.
native-release: ui
	cmake -S native -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_UI_BUILD=$(ROOT)/ui/build >/dev/null
	cmake --build build/release --parallel $(JOBS)

# The test build: debug, with AddressSanitizer and UBSan.
native-test: ui
	cmake -S native -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON -DKORVEL_TESTS=ON -DKORVEL_UI_BUILD=$(ROOT)/ui/build >/dev/null
	cmake --build build/test --parallel $(JOBS)

# Formats the files named in FILES, or else those changed since the last commit, with the house style
# (.clang-format for the native half, ui/.prettierrc.json for the interface); the whole tree is in it,
# and `make test` checks that it stays so (check-format).
FILES ?= $(shell git diff --name-only --diff-filter=ACMR HEAD 2>/dev/null; git ls-files --others --exclude-standard 2>/dev/null)
format:
	@if [ -n "$(strip $(FILES))" ]; then scripts/format $(FILES); fi

# Every file the house style covers is in it (scripts/format --check; the pinned formatters).
check-format: deps
	@scripts/format --check

run: native-release
	build/release/korvel

# Installs the release build and the desktop entry that offers Korvel for folders (`korvel %U`).
PREFIX ?= /usr/local
install: native-release
	install -Dm755 build/release/korvel $(DESTDIR)$(PREFIX)/bin/korvel
	install -Dm644 build/release/web-process/libkorvel_page_process.so $(DESTDIR)$(PREFIX)/lib/korvel/web-process/libkorvel_page_process.so
	install -Dm644 native/resources/com.korvel.desktop $(DESTDIR)$(PREFIX)/share/applications/com.korvel.desktop
	if [ -z "$(DESTDIR)" ] && command -v update-desktop-database >/dev/null; then update-desktop-database -q $(PREFIX)/share/applications || true; fi

test: native-test
	$(MAKE) --no-print-directory check-includes check-format test-native test-ui test-e2e

# The one-way layers of the native half (scripts/check-includes).
check-includes:
	@scripts/check-includes

test-native:
	cd build/test && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure --parallel $(JOBS)

# The interface's types (svelte-check), then its unit tests.
test-ui:
	cd ui && npm run --silent check && npx vitest run

test-e2e:
	KORVEL_BIN=$(ROOT)/build/test/korvel tests/e2e/run

bench: native-release
	cmake -S native -B build/release -DKORVEL_BENCH=ON >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_bench
	build/release/korvel_bench
	$(MAKE) --no-print-directory bench-startup bench-listing bench-copy bench-memory

# config.toml read by get_config_cmd against Python's tomllib, with the ratio.
bench-toml: native-release
	cmake -S native -B build/release -DKORVEL_BENCH=ON >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_toml_compare
	build/release/korvel_toml_compare

# JSON text read by the shared readers against Python's json.loads, with the ratio and the growth
# from a quarter of the text to all of it.
bench-json: ui
	cmake -S native -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BENCH=ON -DKORVEL_UI_BUILD=$(ROOT)/ui/build >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_json_compare
	build/release/korvel_json_compare

# Image thumbnails against vipsthumbnail, video first frames against ffmpeg, a warm hit, peak memory;
# then the Grid of 500 new photos in the window beside Thunar (installed from Debian for this bench).
bench-thumbnails: native-release
	cmake -S native -B build/release -DKORVEL_BENCH=ON >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_thumbnail_compare
	build/release/korvel_thumbnail_compare
	scripts/bench-peer-thunar
	KORVEL_BIN=$(ROOT)/build/release/korvel GVFS_DISABLE_FUSE=1 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/thumbnails_peer.bench.mjs

# File metadata of 200 camera JPEGs against one `exiftool -json` run, and a warm pass from the disk cache.
bench-metadata: native-release
	cmake -S native -B build/release -DKORVEL_BENCH=ON >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_metadata_compare
	build/release/korvel_metadata_compare

# The image editor's Lanczos3 resize of 20 photos against `vips resize`, with the ratio.
bench-image-edit: native-release
	cmake -S native -B build/release -DKORVEL_BENCH=ON >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_image_edit_compare
	build/release/korvel_image_edit_compare

# The archive listing of a 20,000-entry ZIP and the extraction of a 1 GiB tar.gz against bsdtar, with
# the ratios (KORVEL_BENCH_ARCHIVE_MB=N for another size). A release tree of its own, removed afterwards.
bench-archive:
	cmake -S native -B build/bench-archive -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_BENCH=ON -DKORVEL_UI_BUILD=$(ROOT)/ui/build >/dev/null
	cmake --build build/bench-archive --parallel $(JOBS) --target korvel_archive_compare
	build/bench-archive/korvel_archive_compare; status=$$?; rm -rf build/bench-archive; exit $$status

# Formula patterns (test, match, replaceAll) over texts up to the text limit: time per byte.
bench-formula-regex: ui
	cmake -S native -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BENCH=ON -DKORVEL_UI_BUILD=$(ROOT)/ui/build >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_formula_regex_bench
	build/release/korvel_formula_regex_bench

# The listing of 50 registered Workspace Folders against one opening of each bundle, with the ratio.
bench-workspace-listing: ui
	cmake -S native -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BENCH=ON -DKORVEL_UI_BUILD=$(ROOT)/ui/build >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_workspace_listing_bench
	build/release/korvel_workspace_listing_bench

# The member catalog reconciler on 10,000 files against find and sqlite3, with both ratios.
bench-workspace-reconcile: ui
	cmake -S native -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BENCH=ON -DKORVEL_UI_BUILD=$(ROOT)/ui/build >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_workspace_reconcile_bench
	build/release/korvel_workspace_reconcile_bench

# Workspace Folders of 10 to 10,000 members through the real app's command channel: cell writes,
# commands sent during a paste, the Edit Property flow, the open snapshot, exact cells, a property
# delete and an unchanged reconcile, each against its peer (a python3 sqlite3 write, sqlite3, find)
# on the same files, with every ratio in one run.
bench-workspace-writes: native-release
	KORVEL_BIN=$(ROOT)/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/workspace_writes.bench.mjs

# 1,000 single writes (write wrapper and domain commit, inside the process) in a workspace of 10,000
# members against one sqlite3 UPDATE each, with the ratio.
bench-workspace-write-service: ui
	cmake -S native -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BENCH=ON -DKORVEL_UI_BUILD=$(ROOT)/ui/build >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_workspace_writes_bench
	build/release/korvel_workspace_writes_bench

# 10,000 cells (2,000 members x 5 stored properties) in one exact cell request against one sqlite3
# query, with the ratio; then a formula column over the same members, per cell.
bench-workspace-cells: ui
	cmake -S native -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BENCH=ON -DKORVEL_UI_BUILD=$(ROOT)/ui/build >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_workspace_cells_bench
	build/release/korvel_workspace_cells_bench

bench-workspace-wiki: ui
	cmake -S native -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BENCH=ON -DKORVEL_UI_BUILD=$(ROOT)/ui/build >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_workspace_wiki_bench
	build/release/korvel_workspace_wiki_bench

clean:
	rm -rf build ui/build ui/.svelte-kit

# The block editor's model: parse, inline pass and write of a 1 MB document against markdown-it, with the ratio.
# The block editor at 200 and 5,000 paragraphs in one run: Enter, Backspace-merge, Tab, the draft commit
# and the opening, with the 5,000 / 200 ratios; then typing latency against a plain contenteditable.
bench-typing: native-release
	KORVEL_BIN=$(ROOT)/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/typing.bench.mjs

# The formula dialog's code editor against its plain name field, the same keys typed through X: key to
# next paint per key and what is still arriving after a 46-key burst (the bench starts its own X server).
bench-formula-typing: native-release
	KORVEL_BIN=$(ROOT)/build/release/korvel dbus-run-session -- node tests/e2e/bench/formula_typing.bench.mjs

# The Calendar view's month grid with 5,000 dated items against the same grid with none: per-frame time while scrolling.
bench-calendar: native-release
	KORVEL_BIN=$(ROOT)/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/calendar.bench.mjs

# Listings and change events of a 100,000-file folder in the real app, against find(1).
bench-directory: native-release
	KORVEL_BIN=$(ROOT)/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/directory.bench.mjs

# The PDF preview's first page of a 300-page PDF against pdftoppm, with the ratio.
bench-pdf-preview: native-release
	KORVEL_BIN=$(ROOT)/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/pdf_preview.bench.mjs

# A folder of 50 PDFs switched to Grid, nothing cached: first screen and all 50 against pdftoppm four
# at a time.
bench-pdf-grid: native-release
	KORVEL_BIN=$(ROOT)/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/pdf_grid.bench.mjs

# Start-up and memory of the real app against a bare WebKitGTK window loading a page of the same size
# from the same scheme; listings of 100,000 entries (native, into the page, first rows after the click)
# against find(1); copies against cp(1) on the disk of the worktree. Each prints its ratio.
BENCH_X := xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --
bench-startup: native-release
	cmake -S native -B build/release -DKORVEL_BENCH=ON >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_bare_window
	KORVEL_BIN=$(ROOT)/build/release/korvel $(BENCH_X) node tests/e2e/bench/startup.bench.mjs

bench-memory: native-release
	cmake -S native -B build/release -DKORVEL_BENCH=ON >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_bare_window
	KORVEL_BIN=$(ROOT)/build/release/korvel $(BENCH_X) node tests/e2e/bench/memory.bench.mjs

# Start and idle PSS beside Thunar and Nautilus (Debian packages, installed for this benchmark only).
bench-peers: native-release
	command -v thunar >/dev/null && command -v nautilus >/dev/null || $$([ "$$(id -u)" -ne 0 ] && echo sudo) apt-get install -y --no-install-recommends thunar nautilus
	cmake -S native -B build/release -DKORVEL_BENCH=ON >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_bare_window
	KORVEL_BIN=$(ROOT)/build/release/korvel $(BENCH_X) node tests/e2e/bench/peers.bench.mjs

bench-listing: native-release
	cmake -S native -B build/release -DKORVEL_BENCH=ON >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_listing_bench
	build/release/korvel_listing_bench $(ROOT)/build/listing-bench
	KORVEL_BIN=$(ROOT)/build/release/korvel $(BENCH_X) node tests/e2e/bench/listing.bench.mjs

bench-copy: native-release
	cmake -S native -B build/release -DKORVEL_BENCH=ON >/dev/null
	cmake --build build/release --parallel $(JOBS) --target korvel_copy_compare
	df -h $(ROOT)/build
	build/release/korvel_copy_compare $(ROOT)/build/copy-bench

bench-markdown: deps
	cd ui && node vendrix/bench/parse.bench.mjs
