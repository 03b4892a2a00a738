# The Debian package: a Release build in build/deb laid out for Debian (prefix /usr, the unit
# in /lib/systemd/system, compressed manual pages), packed by CPack into build/deb/*.deb with
# its dependencies from dpkg-shlibdeps. scripts/test-deb builds it, checks it with lintian,
# and installs and removes it (as root: `make test` does not run it).
DEB_DIR := build/deb

.PHONY: deb

deb: deps
	@cmake -S . -B $(DEB_DIR) -DCMAKE_BUILD_TYPE=Release -DPELMOR_TESTS=OFF -DPELMOR_DEB=ON \
	  -DCMAKE_INSTALL_PREFIX=/usr -DPELMOR_SYSTEMD_UNIT_DIR=/lib/systemd/system >/dev/null
	@cmake --build $(DEB_DIR) -j $(JOBS)
	@cd $(DEB_DIR) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@ls $(DEB_DIR)/*.deb
