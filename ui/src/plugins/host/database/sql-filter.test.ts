import { describe, expect, it } from 'vitest';
import table from './statement-cases.json';
import { physicalIndexName, pluginTablePrefix, rewriteScopedSql, validateWhereFragment } from './sql-filter';

describe('statement filter', () => {
  it.each(table.cases)('$sql', (c) => {
    const run = () => rewriteScopedSql(c.sql, table.pluginId, table.tables);
    if ('error' in c && c.error) expect(run).toThrow(c.error);
    else expect(run()).toBe((c as { rewritten: string }).rewritten);
  });

  it('asks for the required table of a transaction statement', () => {
    expect(() => rewriteScopedSql('SELECT * FROM lists', 'acme.notes', ['tasks', 'lists'], 'tasks')).toThrow(
      'SQL must reference scoped table "tasks"',
    );
    expect(rewriteScopedSql('SELECT * FROM tasks', 'acme.notes', ['tasks'], 'tasks')).toBe('SELECT * FROM p_acme_notes_tasks');
  });

  it('derives the physical names with the native prefix rule', () => {
    expect(pluginTablePrefix('korvel.recents')).toBe('p_korvel_recents_');
    // A "-" is kept apart ("__"), so acme.my-tool and acme.mytool never share tables.
    expect(pluginTablePrefix('acme.my-tool')).toBe('p_acme_my__tool_');
    expect(pluginTablePrefix('acme.mytool')).toBe('p_acme_mytool_');
    expect(physicalIndexName('example.tasks', 'lists', 'by_sort_order')).toBe('idx_p_example_tasks_lists_by_sort_order');
  });

  it.each([
    ['done = ? AND title LIKE ?', null],
    ['lower(title) = ? COLLATE NOCASE', null],
    ['id IN (?, ?) OR done IS NOT NULL', null],
    ['other = 1', 'WHERE clause references undeclared column "tasks.other"'],
    ['id IN (SELECT id FROM tasks)', 'WHERE clause references undeclared column "tasks.SELECT"'],
    ['id = 1; DROP', 'Plugin database operations accept one statement'],
  ])('WHERE fragment %s', (fragment, error) => {
    const run = () => validateWhereFragment(fragment, 'tasks', ['id', 'title', 'done']);
    if (error) expect(run).toThrow(error);
    else expect(run).not.toThrow();
  });
});
