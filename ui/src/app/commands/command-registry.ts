// The window's registered commands: every id (children included) with its provider, the root ids in
// registration order, and each provider's ids.
import type { Command, CommandPlacementArea, CommandRegistration } from './types';

export class CommandRegistry {
  #byId = new Map<string, CommandRegistration>();
  #roots: string[] = [];
  #byProvider = new Map<string, Set<string>>();

  /** Registers one command tree. */
  register(command: Command, providerId: string): void {
    this.registerAll([command], providerId);
  }

  /**
   * Registers trees: flattened depth-first (parent before children); a record met again on its own
   * path is a cycle, the same record met elsewhere is registered once, a different record with a
   * known id is a collision. Nothing is registered when any check fails.
   */
  registerAll(commands: Command[], providerId: string): void {
    const seen = new Map<string, Command>();
    const flat: Command[] = [];
    const path = new Set<Command>();
    const walk = (command: Command) => {
      if (path.has(command)) throw new Error(`Command tree cycle: "${command.id}" contains itself`);
      const known = seen.get(command.id);
      if (known) {
        if (known === command) return;
        throw new Error(`Command id collision: "${command.id}" is already registered`);
      }
      seen.set(command.id, command);
      flat.push(command);
      path.add(command);
      for (const child of command.children ?? []) walk(child);
      path.delete(command);
    };
    for (const c of commands) walk(c);
    for (const c of flat) if (this.#byId.has(c.id)) throw new Error(`Command id collision: "${c.id}" is already registered`);

    let ids = this.#byProvider.get(providerId);
    if (!ids) this.#byProvider.set(providerId, (ids = new Set()));
    for (const c of flat) {
      this.#byId.set(c.id, { command: c, providerId });
      ids.add(c.id);
    }
    for (const c of commands) if (!this.#roots.includes(c.id)) this.#roots.push(c.id);
  }

  unregister(commandId: string): boolean {
    const reg = this.#byId.get(commandId);
    if (!reg) return false;
    const remove = (c: Command, seen: Set<Command>) => {
      if (seen.has(c)) return;
      seen.add(c);
      const r = this.#byId.get(c.id);
      if (r && r.command === c) {
        this.#byId.delete(c.id);
        this.#byProvider.get(r.providerId)?.delete(c.id);
      }
      this.#roots = this.#roots.filter((id) => id !== c.id);
      for (const child of c.children ?? []) remove(child, seen);
    };
    remove(reg.command, new Set());
    return true;
  }

  unregisterByProvider(providerId: string): void {
    const ids = this.#byProvider.get(providerId);
    if (ids) {
      for (const id of ids) this.#byId.delete(id);
      this.#roots = this.#roots.filter((id) => !ids.has(id));
    }
    this.#byProvider.delete(providerId);
  }

  get(id: string): Command | undefined {
    return this.#byId.get(id)?.command;
  }
  getRegistration(id: string): CommandRegistration | undefined {
    return this.#byId.get(id);
  }
  has(id: string): boolean {
    return this.#byId.has(id);
  }
  getProviderId(id: string): string | undefined {
    return this.#byId.get(id)?.providerId;
  }

  getAll(): Command[] {
    return this.getAllRegistrations().map((r) => r.command);
  }
  getAllRegistrations(): CommandRegistration[] {
    return this.#roots.map((id) => this.#byId.get(id)).filter((r): r is CommandRegistration => !!r);
  }
  getByProvider(providerId: string): Command[] {
    return this.getAllRegistrations()
      .filter((r) => r.providerId === providerId)
      .map((r) => r.command);
  }
  getCommandIds(): string[] {
    return [...this.#byId.keys()];
  }
  getProviderIds(): string[] {
    return [...this.#byProvider.keys()];
  }
  get size(): number {
    return this.#roots.length;
  }

  getByPlacementArea(area: CommandPlacementArea): Command[] {
    return this.getAll().filter((c) => c.defaultPlacements?.some((p) => p.area === area));
  }
  getByCategory(category: string): Command[] {
    return this.getAll().filter((c) => c.category === category);
  }
  getCategories(): string[] {
    const out = new Set<string>();
    for (const { command } of this.#byId.values()) if (command.category) out.add(command.category);
    return [...out].sort();
  }

  clear(): void {
    this.#byId.clear();
    this.#roots = [];
    this.#byProvider.clear();
  }
}
