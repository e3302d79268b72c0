################################################################################
#
# duskctl
#
################################################################################

DUSKCTL_VERSION = 2.0
DUSKCTL_SITE = $(BR2_EXTERNAL_DUSKCTL_PATH)/../..
DUSKCTL_SITE_METHOD = local
# The checkout's own build folders stay out of the copy: they are big and may be
# written while it is taken.
DUSKCTL_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude=/build*
DUSKCTL_LICENSE = MIT
DUSKCTL_LICENSE_FILES = LICENSE
# The init files come by the hooks below, each from its install component. The
# optimisation, hardening and warnings are Buildroot's (BR2_OPTIMIZE_*,
# BR2_SSP_*, BR2_FORTIFY_SOURCE_*, BR2_RELRO_*), not the project's.
DUSKCTL_CONF_OPTS = \
	-DDUSK_TESTS=OFF \
	-DDUSK_SYSTEMD_UNITS=OFF \
	-DDUSK_OWN_FLAGS=OFF

define DUSKCTL_INSTALL_INIT_SYSV
	DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(DUSKCTL_BUILDDIR) \
		--component sysv
endef

define DUSKCTL_INSTALL_INIT_SYSTEMD
	DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(DUSKCTL_BUILDDIR) \
		--component systemd
endef

# The line that sends a sleep request goes into the inittab of BusyBox or
# sysvinit right after its stock unmount line (install component inittab: one
# sed against that exact line), once every package is installed: their own
# target-finalize hooks edit it too, and run before this one (packages of an
# external tree come after Buildroot's own). sed -i renames a new file over
# it, so no other package's copy of the inittab changes.
ifeq ($(BR2_INIT_BUSYBOX)$(BR2_INIT_SYSV),y)
define DUSKCTL_INITTAB_SEND_LINE
	DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(DUSKCTL_BUILDDIR) \
		--component inittab
endef
DUSKCTL_TARGET_FINALIZE_HOOKS += DUSKCTL_INITTAB_SEND_LINE
endif

$(eval $(cmake-package))
