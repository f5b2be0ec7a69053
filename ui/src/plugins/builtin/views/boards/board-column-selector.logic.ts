// The creation choices of "Configure Board Columns" and the property each one creates.
export type BoardCreateType = 'status' | 'select' | 'multi-select' | 'tags';

export const BOARD_CREATE_CHOICES: readonly { type: BoardCreateType; label: string; description: string; name: string }[] = [
  { type: 'status', label: 'Status', description: 'For tracking workflow states (e.g., To Do, In Progress, Done)', name: 'Status' },
  { type: 'select', label: 'Select', description: 'Single choice from a list of options', name: 'Select' },
  {
    type: 'multi-select',
    label: 'Multi-Select',
    description: 'Multiple choices, files can appear in multiple columns',
    name: 'Multi-select',
  },
  { type: 'tags', label: 'Tags', description: 'Shared tags with optional icons across Workspaces', name: 'Tags' },
];

/** What the selector uses of the pane's workspace manager. */
export interface BoardColumnCreator {
  createProperty(displayName: string, propertyType: string, config?: Record<string, unknown> | null): Promise<{ id: string } | null>;
  createTagsPropertyFromGlobalTags(displayName?: string): Promise<{ id: string } | null>;
}

function randomUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = Array.from({ length: 16 }, () => Math.floor(Math.random() * 256));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = b.map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** The three starting options of a new Status property, each with a fresh id. */
export function statusStartingOptions(newId: () => string = randomUuid) {
  return [
    { id: newId(), value: 'Not Started', color: { kind: 'theme', token: 'gray' }, sortOrder: 0 },
    { id: newId(), value: 'In Progress', color: { kind: 'theme', token: 'yellow' }, sortOrder: 1 },
    { id: newId(), value: 'Done', color: { kind: 'theme', token: 'green' }, sortOrder: 2 },
  ];
}

/** Creates the chosen property; its id, or null when the manager refused (it reports why). */
export async function createBoardColumnProperty(
  manager: BoardColumnCreator,
  type: BoardCreateType,
  newId?: () => string,
): Promise<string | null> {
  const choice = BOARD_CREATE_CHOICES.find((c) => c.type === type) ?? BOARD_CREATE_CHOICES[0];
  const created =
    choice.type === 'tags'
      ? await manager.createTagsPropertyFromGlobalTags(choice.name)
      : await manager.createProperty(choice.name, choice.type, choice.type === 'status' ? { options: statusStartingOptions(newId) } : null);
  return created?.id ?? null;
}
