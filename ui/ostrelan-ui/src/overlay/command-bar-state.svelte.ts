export interface CommandBarCommand {
  id: string;
  label: string;
  description?: string;
  category?: string;
  icon?: string;
  shortcut?: string;
}

export interface CommandBarConfig {
  onExecute: (command: CommandBarCommand) => void | Promise<void>;
  onTrackRecent?: (id: string) => void | Promise<void>;
}

/** The command bar's open state, query and selection (one per window). */
export class CommandBarState {
  isOpen = $state(false);
  #query = $state('');
  selectedIndex = $state(0);
  config = $state<CommandBarConfig | null>(null);

  get query(): string {
    return this.#query;
  }

  set query(value: string) {
    this.#query = value;
    this.selectedIndex = 0;
  }

  open(): void {
    this.isOpen = true;
    this.query = '';
  }

  close(): void {
    this.isOpen = false;
    this.query = '';
  }

  toggle(): void {
    if (this.isOpen) this.close();
    else this.open();
  }

  configure(config: CommandBarConfig): void {
    this.config = config;
  }

  selectPrevious(count: number): void {
    if (count <= 0) return;
    this.selectedIndex = (this.selectedIndex - 1 + count) % count;
  }

  selectNext(count: number): void {
    if (count <= 0) return;
    this.selectedIndex = (this.selectedIndex + 1) % count;
  }

  async executeSelected(commands: readonly CommandBarCommand[]): Promise<void> {
    const command = commands[this.selectedIndex];
    const config = this.config;
    if (!command || !config) return;
    await config.onTrackRecent?.(command.id);
    await config.onExecute(command);
    this.close();
  }
}

let commandBarState: CommandBarState | null = null;

export function getCommandBarState(): CommandBarState {
  if (!commandBarState) commandBarState = new CommandBarState();
  return commandBarState;
}
