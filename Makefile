# Entry points for developers and CI; see README.md.
BUILD ?= build

.PHONY: deps configure build test run bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure

run: build
	@mkdir -p var/server && cp examples/server.yaml var/server/server.yaml
	$(BUILD)/kestrel serve -c var/server/server.yaml

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done
	@bench/web_vs_nginx.sh $(BUILD)
	@bench/version_wrk.sh $(BUILD)

clean:
	rm -rf $(BUILD)
