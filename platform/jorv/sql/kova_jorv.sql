-- The structured file server's catalogue (schema kova_jorv): files, their fields and indexes, the server's
-- open descriptors, and the definer that makes a file. Each file is a table kova_jorv.f<id> named by its
-- number only: rid (the entry sequence number), the fixed part, the variable last field, and one compacted
-- key column k<n> per index. No caller's text ever becomes a name: names are checked and stored as values.
CREATE SCHEMA kova_jorv;

CREATE TABLE kova_jorv.files (
    id serial PRIMARY KEY,
    server text NOT NULL,
    name text NOT NULL,
    organisation int NOT NULL CHECK (organisation BETWEEN 0 AND 2),
    attributes int NOT NULL DEFAULT 0,
    max_rrn bigint NOT NULL DEFAULT -1, -- -1: unlimited
    UNIQUE (server, name)
);

-- index -1 holds the file's record description; an index may have its own.
CREATE TABLE kova_jorv.fields (
    file int NOT NULL REFERENCES kova_jorv.files ON DELETE CASCADE,
    index int NOT NULL,
    position int NOT NULL,
    name text NOT NULL,
    type int NOT NULL CHECK (type BETWEEN 0 AND 14),
    length int NOT NULL CHECK (length BETWEEN 0 AND 1048576),
    attribute text NOT NULL DEFAULT '',
    PRIMARY KEY (file, index, position)
);

-- index 0 is the primary index.
CREATE TABLE kova_jorv.indexes (
    file int NOT NULL REFERENCES kova_jorv.files ON DELETE CASCADE,
    number int NOT NULL,
    name text NOT NULL,
    is_unique bool NOT NULL,
    PRIMARY KEY (file, number),
    UNIQUE (file, name)
);

CREATE TABLE kova_jorv.index_fields (
    file int NOT NULL,
    index int NOT NULL,
    position int NOT NULL,
    name text NOT NULL,
    order_word int NOT NULL DEFAULT 0,
    PRIMARY KEY (file, index, position),
    FOREIGN KEY (file, index) REFERENCES kova_jorv.indexes ON DELETE CASCADE
);

-- Descriptors open on the server: the owner's backend, so rows of a dead owner can be reclaimed.
CREATE SEQUENCE kova_jorv.ofd_ids MINVALUE 1 MAXVALUE 2147483647 CYCLE;
CREATE TABLE kova_jorv.ofds (
    id int PRIMARY KEY,
    server text NOT NULL,
    file int NOT NULL,
    label text NOT NULL DEFAULT '',
    owner_pid int NOT NULL,
    backend int NOT NULL
);

-- The advisory-lock key of a record of a non-recoverable file: a 32-bit hash of its primary key.
CREATE FUNCTION kova_jorv.lockkey(bytea) RETURNS int LANGUAGE sql IMMUTABLE STRICT
    AS $$ SELECT ('x' || substr(md5($1), 1, 8))::bit(32)::int $$;

-- Waits until no other session holds the record of key in file (a WRITELOCK read's session lock) and holds
-- nothing afterwards: a statement that deletes many records waits for each held one without keeping a lock
-- per record, which would fill the server's lock table.
CREATE FUNCTION kova_jorv.await_unheld(file int, key bytea) RETURNS boolean LANGUAGE plpgsql STRICT AS $$
DECLARE
    k int := kova_jorv.lockkey(key);
BEGIN
    PERFORM pg_catalog.pg_advisory_lock(file, k);
    PERFORM pg_catalog.pg_advisory_unlock(file, k);
    RETURN true;
END $$;

CREATE FUNCTION kova_jorv.check_name(what text, n text) RETURNS void LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    IF n IS NULL OR n !~ '^[A-Za-z0-9$#@][A-Za-z0-9_$#@.-]{0,30}$' THEN
        RAISE EXCEPTION 'kova_jorv: % name "%" is not 1-31 letters, digits or _$#@.- (beginning with a letter, digit or $#@)', what, n
            USING ERRCODE = '22023';
    END IF;
END $$;

-- Server names are kept without a trailing "/"; "/.:/dflt/sfs" keeps its inner ones.
CREATE FUNCTION kova_jorv.server_name(s text) RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    s := rtrim(s, '/');
    IF s IS NULL OR s !~ '^[A-Za-z0-9_$#@.:/-]{1,31}$' THEN
        RAISE EXCEPTION 'kova_jorv: server name "%" is not 1-31 letters, digits or _$#@.:/-', s USING ERRCODE = '22023';
    END IF;
    RETURN s;
END $$;

-- Stores a record description: fields is [[name, type, declared length, attribute], ...].
CREATE FUNCTION kova_jorv.store_fields(f int, ix int, fields jsonb) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    e jsonb;
    p int := 0;
BEGIN
    IF jsonb_typeof(fields) <> 'array' OR jsonb_array_length(fields) = 0 OR jsonb_array_length(fields) > 65535 THEN
        RAISE EXCEPTION 'kova_jorv: a record description is a list of 1-65535 fields' USING ERRCODE = '22023';
    END IF;
    FOR e IN SELECT * FROM jsonb_array_elements(fields) LOOP
        PERFORM kova_jorv.check_name('field', e->>0);
        INSERT INTO kova_jorv.fields VALUES (f, ix, p, e->>0, (e->>1)::int, coalesce((e->>2)::int, 0),
                                             coalesce(e->>3, ''));
        p := p + 1;
    END LOOP;
END $$;

-- Makes a file: organisation 0 entry-sequenced, 1 relative (its primary key is the 4-byte record number
-- field), 2 key-sequenced; indexes is [{"name", "unique", "keys": [[field, order], ...], "fields"?}, ...],
-- the first the primary (an entry-sequenced file's primary has no keys). Returns the file's number.
CREATE FUNCTION kova_jorv.define_file(server text, name text, organisation int, fields jsonb, indexes jsonb,
                                      attributes int DEFAULT 0, max_rrn bigint DEFAULT -1)
RETURNS int LANGUAGE plpgsql AS $$
DECLARE
    f int;
    ix jsonb;
    k jsonb;
    n int := 0;
    p int;
    cols text := '';
    t text;
BEGIN
    server := kova_jorv.server_name(server);
    PERFORM kova_jorv.check_name('file', name);
    IF jsonb_typeof(indexes) <> 'array' OR jsonb_array_length(indexes) = 0 OR jsonb_array_length(indexes) > 32 THEN
        RAISE EXCEPTION 'kova_jorv: a file has a primary index and at most 31 others' USING ERRCODE = '22023';
    END IF;
    INSERT INTO kova_jorv.files (server, name, organisation, attributes, max_rrn)
        VALUES (server, name, organisation, attributes, max_rrn) RETURNING id INTO f;
    PERFORM kova_jorv.store_fields(f, -1, fields);
    FOR ix IN SELECT * FROM jsonb_array_elements(indexes) LOOP
        PERFORM kova_jorv.check_name('index', ix->>'name');
        INSERT INTO kova_jorv.indexes VALUES (f, n, ix->>'name', coalesce((ix->>'unique')::bool, n = 0));
        IF ix ? 'fields' THEN
            PERFORM kova_jorv.store_fields(f, n, ix->'fields');
        END IF;
        p := 0;
        FOR k IN SELECT * FROM jsonb_array_elements(coalesce(ix->'keys', '[]')) LOOP
            IF NOT EXISTS (SELECT 1 FROM kova_jorv.fields x WHERE x.file = f AND x.name = k->>0
                           AND x.index = CASE WHEN ix ? 'fields' THEN n ELSE -1 END) THEN
                RAISE EXCEPTION 'kova_jorv: key field "%" is not a field of the record', k->>0 USING ERRCODE = '22023';
            END IF;
            INSERT INTO kova_jorv.index_fields VALUES (f, n, p, k->>0, coalesce((k->>1)::int, 0));
            p := p + 1;
        END LOOP;
        IF p = 0 AND NOT (n = 0 AND organisation = 0) THEN
            RAISE EXCEPTION 'kova_jorv: index "%" has no key fields', ix->>'name' USING ERRCODE = '22023';
        END IF;
        IF n = 0 AND organisation = 0 THEN
            -- an entry-sequenced file's primary key is its entry sequence number, in an order-keeping form
            cols := cols || ', k0 bytea GENERATED ALWAYS AS (int8send(rid)) STORED';
        ELSE
            cols := cols || format(', %I bytea NOT NULL', 'k' || n);
        END IF;
        n := n + 1;
    END LOOP;
    t := 'f' || f;
    EXECUTE format('CREATE SEQUENCE kova_jorv.%I MINVALUE 1', t || '_rid');
    EXECUTE format('CREATE TABLE kova_jorv.%I (rid bigint PRIMARY KEY DEFAULT nextval(%L), fixed bytea NOT NULL, var bytea%s)',
                   t, 'kova_jorv.' || t || '_rid', cols);
    EXECUTE format('ALTER SEQUENCE kova_jorv.%I OWNED BY kova_jorv.%I.rid', t || '_rid', t);
    FOR n IN SELECT number FROM kova_jorv.indexes WHERE file = f ORDER BY number LOOP
        IF n = 0 AND organisation = 0 THEN
            EXECUTE format('CREATE UNIQUE INDEX ON kova_jorv.%I (k0)', t);
        ELSIF (SELECT is_unique FROM kova_jorv.indexes WHERE file = f AND number = n) THEN
            EXECUTE format('CREATE UNIQUE INDEX ON kova_jorv.%I (%I)', t, 'k' || n);
        ELSE
            EXECUTE format('CREATE INDEX ON kova_jorv.%I (%I, rid)', t, 'k' || n);
        END IF;
    END LOOP;
    RETURN f;
END $$;

-- Removes a file and its records; false when there is none.
CREATE FUNCTION kova_jorv.drop_file(server text, name text) RETURNS bool LANGUAGE plpgsql AS $$
DECLARE
    f int;
BEGIN
    SELECT id INTO f FROM kova_jorv.files x WHERE x.server = kova_jorv.server_name(drop_file.server)
        AND x.name = drop_file.name;
    IF f IS NULL THEN
        RETURN false;
    END IF;
    EXECUTE format('DROP TABLE IF EXISTS kova_jorv.%I', 'f' || f);
    DELETE FROM kova_jorv.ofds WHERE file = f;
    DELETE FROM kova_jorv.files WHERE id = f;
    RETURN true;
END $$;

-- A batch's update by key must find its record: no_data_found otherwise, so the whole batch is undone.
CREATE FUNCTION kova_jorv.one(n bigint) RETURNS bigint LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    IF n <> 1 THEN
        RAISE EXCEPTION 'kova_jorv: no record has the key' USING ERRCODE = 'P0002';
    END IF;
    RETURN n;
END $$;
