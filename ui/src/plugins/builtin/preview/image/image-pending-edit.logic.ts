// The tool a File-mode editor enters once when it binds a session (consume-once).
export type PendingImageEditTool = 'annotate' | 'crop' | 'resize' | 'convert';

export interface PendingHolder {
  pendingFirstTool: PendingImageEditTool | null;
}

export function takePendingImageEdit(holder: PendingHolder): PendingImageEditTool | null {
  const tool = holder.pendingFirstTool;
  holder.pendingFirstTool = null;
  return tool;
}
