include $(sort $(wildcard $(BR2_EXTERNAL_DUSKCTL_PATH)/package/*/*.mk))
