################################################################################
#
# duskctl
#
################################################################################

DUSKCTL_VERSION = 2.0
DUSKCTL_SITE = $(BR2_EXTERNAL_DUSKCTL_PATH)/../..
DUSKCTL_SITE_METHOD = local
DUSKCTL_LICENSE = MIT
DUSKCTL_LICENSE_FILES = LICENSE
# The init files come by the hooks below, each from its install component.
DUSKCTL_CONF_OPTS = -DDUSK_TESTS=OFF -DDUSK_SYSTEMD_UNITS=OFF

# The sysv component adds its line to BusyBox's inittab, so that must be there first.
ifeq ($(BR2_INIT_BUSYBOX),y)
DUSKCTL_DEPENDENCIES += busybox
endif

define DUSKCTL_INSTALL_INIT_SYSV
	DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(@D) --component sysv
endef

define DUSKCTL_INSTALL_INIT_SYSTEMD
	DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(@D) --component systemd
endef

$(eval $(cmake-package))
