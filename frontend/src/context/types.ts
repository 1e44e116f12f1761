// Wire records of the desktop context commands.

/** The reply of `get_active_window`. */
export interface ActiveWindowInfo {
  app_name: string;
  os?: string;
  window_title: string;
}
