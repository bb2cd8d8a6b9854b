delete FROM {{TableName}}
WHERE {{FieldParent}} IN (SELECT *
                   FROM (SELECT {{FieldParent}}
                         FROM {{TableName}}
                         WHERE {{FieldChild}} = '{{MoveId}}' AND {{FieldParent}} != {{FieldChild}}) AS x) AND
    {{FieldChild}} IN (SELECT *
                     FROM (SELECT {{FieldChild}}
                           FROM {{TableName}}
                           WHERE {{FieldParent}} = '{{MoveId}}') AS y);