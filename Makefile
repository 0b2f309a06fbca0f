.PHONY: run test build deb
run:
	bash scripts/run.sh
test:
	bash scripts/test.sh
build:
	bash scripts/build.sh release
deb:
	bash scripts/install-deps.sh
	bash scripts/build.sh release
	cd build/release && cpack -G DEB
